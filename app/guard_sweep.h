#pragma once
// The one-time sweep that removes, from an existing database, the captures
// and episodes that the never-read tests flag. It walks the events in short
// slices, each holding the database lock briefly, and keeps its place in the
// store so a sweep cut short (a quit, a time budget) resumes where it stopped.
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
namespace vclock {
class Clock;
}

namespace guard {

struct SweepResult {
  bool ran = false;       // false: already done before
  bool complete = false;  // every flagged capture and episode was handled
  bool stopped = false;   // cut short before the walk's end; the next pass resumes
  uint64_t captures = 0;  // deleted or emptied
  uint64_t episodes = 0;  // forgotten
};

using ForgetEpisode = std::function<Result<void>(std::string_view episode_id)>;

// How the walk is paced. Each slice holds the lock for about `slice_ms`;
// between slices `between` runs (a pause that lets other work take the
// lock) and a false from it stops the sweep, its place kept. `run_ms`
// bounds one call's whole walk (0: no bound).
struct SweepPace {
  const vclock::Clock* clock = nullptr;  // null: the process clock
  int64_t slice_ms = 40;
  int64_t run_ms = 0;
  std::function<bool()> between = [] { return true; };
};

// The sweep on a store; `vectors` may be null when the index is not open.
// The "never_read_sweep_v3" mark is written only once everything flagged was
// handled, so an interrupted sweep runs again on the next pass.
SweepResult sweep_sensitive_events_in(const storage::Storage& db, const vector_store::VectorStore* vectors,
                                      const ForgetEpisode& forget, const SweepPace& pace = {});

// The housekeeping entry: the store and index from the application's state,
// walking for at most a second per pass. Skipped while another sweep runs.
void sweep_sensitive_events(shell::App& app);

// Closes the gate `wait_for_first_sweep` waits on, before the job worker
// starts; `start_background_sweep` must follow, or no job ever runs.
void hold_jobs_for_sweep();
// The start-up sweep, on its own thread once set-up has ended; its first
// pass opens the gate, whether or not it removed everything.
void start_background_sweep(shell::App& app);
// Blocks until the start-up sweep's first pass has ended (at once when the
// gate was never closed in this process). The job worker waits here before
// its first job, so no job sends what the sweep would remove.
void wait_for_first_sweep();

}  // namespace guard
