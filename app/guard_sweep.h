#pragma once
// The one-time sweep that removes, from an existing database, the captures
// and episodes that the never-read tests flag.
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace guard {

struct SweepResult {
  bool ran = false;       // false: already done before
  bool complete = false;  // every flagged capture and episode was handled
  uint64_t captures = 0;  // deleted or emptied
  uint64_t episodes = 0;  // forgotten
};

using ForgetEpisode = std::function<Result<void>(std::string_view episode_id)>;

// The sweep on a store; `vectors` may be null when the index is not open.
// The "never_read_sweep_v3" mark is written only once everything flagged was
// handled, so an interrupted sweep runs again on the next pass.
SweepResult sweep_sensitive_events_in(const storage::Storage& db, const vector_store::VectorStore* vectors,
                                      const ForgetEpisode& forget);

// The housekeeping entry: the store and index from the application's state.
void sweep_sensitive_events(shell::App& app);

}  // namespace guard
