#pragma once
// The cloud copy of the memory: six plain-text sections built from the
// local stores, each sealed with the line data key before it is uploaded.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "relay/line_records.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace line {

struct Snapshot {
  std::string profile;
  std::string people;
  std::string loops;
  std::string meetings;
  std::string notes;
  std::string procedures;
  SyncCounts counts;
};

// The current profile text (the memory's, above the relay), set at start-up;
// unset, the copy has no profile.
void set_profile_source(std::function<std::optional<std::string>(const storage::Storage&)> source);

// Reads only: the user's profile, people, open loops, the last 45 days'
// meetings and notes, and the active procedures, each section clipped.
// Fails "could not read memory: {}" when a store cannot be read.
Result<Snapshot> snapshot(const storage::Storage& db, int64_t now_ms);

// Seals and uploads the snapshot; records its counts and time. Succeeds at
// once without uploading when the copy is off or another sync runs.
// Errors: "not signed in", the data key's, the send failure's, "sync
// refused ({}): {}". Blocks on the network: call it off the main loop.
Result<void> sync(shell::App& app);

// Switches the copy: on uploads at once; off overwrites the back end's copy
// with sealed empty sections, and clears the local counts and time only
// when that overwrite was accepted ("the cloud copy could not be cleared:
// {}" otherwise). The caller answers with the status.
Result<void> set_cloud(shell::App& app, bool on);

}  // namespace line
