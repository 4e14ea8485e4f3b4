#include "loops/placeholders_startup.h"

namespace tasks {
// placeholder: no loop is advanced.
void track_progress_from_capture(shell::App&) {}
void progress_lookback(shell::App&) {}
}  // namespace tasks

namespace resolution {
// placeholder: nothing is merged.
int64_t apply_queued_merges(const storage::Storage&) { return 0; }
// placeholder: no model verdicts are kept.
storage::SameVerdict same_person_cached(std::string_view display_name, std::string_view label, std::string_view) {
  return same_person(display_name, label) ? storage::SameVerdict::same : storage::SameVerdict::different;
}
// placeholder: nothing is judged.
void judge_in_background(std::optional<std::string>, std::string, std::string, std::vector<storage::PersonCandidate>) {}
}  // namespace resolution

namespace remembered_dates {
// placeholder: no loop is added.
void loops_for_dates(shell::App&) {}
}  // namespace remembered_dates

namespace initiative {
// placeholder: no offer is made.
void nudges(shell::App&) {}
}  // namespace initiative

namespace checkin {
// placeholder: no check-in thread.
void start(shell::App&) {}
}  // namespace checkin
