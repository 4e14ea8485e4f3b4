#include "storage/placeholders_startup.h"
#include "storage/loops/loops.h"

namespace storage {

// placeholder: each does nothing and finds nothing until its store lands.
void close_orphaned_meeting_notes(const Storage&) {}
int64_t linkedin_header_sweep_once(const Storage&) { return 0; }
std::vector<std::string> resolve_tasks_from_meetings(const Storage&) { return {}; }
std::vector<Task> upcoming_meeting_tasks(const Storage&) { return {}; }
std::optional<MeetingPrep> meeting_prep_for_task(const Storage&, std::string_view) { return std::nullopt; }

}  // namespace storage

namespace people {
// placeholder: no kinds are decided.
void classify_kinds(shell::App&) {}
}  // namespace people

namespace world {
// placeholder: the world model is left as it is.
void classify_statuses(shell::App&) {}
void graph_upkeep(shell::App&) {}
void relationships_from_meetings(shell::App&) {}
void relationships_from_summaries(shell::App&) {}
}  // namespace world
