#pragma once
// Loop-engine duties the start-up and housekeeping call, until the loop
// engine arrives.
#include <cstdint>

// The deadline re-read and the reminders are the loop engine's own.
#include "loops/tasks.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace tasks {
// placeholder: one pass judging recently captured work against open loops.
void track_progress_from_capture(shell::App& app);
// placeholder: looks back over captured pages for loop progress.
void progress_lookback(shell::App& app);
}  // namespace tasks

namespace resolution {
// placeholder: merges the queued same-person pairs; how many were merged.
int64_t apply_queued_merges(const storage::Storage& db);
}  // namespace resolution

namespace remembered_dates {
// placeholder: adds loops for remembered dates that are near.
void loops_for_dates(shell::App& app);
}  // namespace remembered_dates

namespace initiative {
// placeholder: the assistant's own offers for the user's loops.
void nudges(shell::App& app);
}  // namespace initiative

namespace checkin {
// placeholder: starts the check-in thread.
void start(shell::App& app);
}  // namespace checkin
