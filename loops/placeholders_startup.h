#pragma once
// Loop-engine duties the start-up and housekeeping call, until the loop
// engine arrives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The deadline re-read and the reminders are the loop engine's own.
#include "loops/tasks.h"
#include "storage/people/people.h"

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
// placeholder: the model's cached verdict on two labels; answers as if no
// model were reachable (the plain name rule).
storage::SameVerdict same_person_cached(std::string_view display_name, std::string_view label, std::string_view app);
// placeholder: asks the model in the background; nothing is asked.
void judge_in_background(std::optional<std::string> new_person_id, std::string label, std::string app,
                         std::vector<storage::PersonCandidate> candidates);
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
