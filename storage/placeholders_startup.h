#pragma once
// Store operations the start-up and housekeeping call whose stores are not
// built yet. Each becomes a Storage method of the same name when its store
// lands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace shell {
class App;
}

namespace storage {

// placeholder: the stored preparation of a meeting loop (its participants
// are what the housekeeping reads).
struct MeetingPrep {
  std::string task_id;
  std::optional<std::string> code;
  std::vector<std::string> participants;
  std::string agenda;
};

// placeholder: Storage::close_orphaned_meeting_notes.
void close_orphaned_meeting_notes(const Storage& db);
// placeholder: Storage::linkedin_header_sweep_once; posts deleted.
int64_t linkedin_header_sweep_once(const Storage& db);
// placeholder: Storage::resolve_tasks_from_meetings; descriptions of the
// loops it closed.
std::vector<std::string> resolve_tasks_from_meetings(const Storage& db);
// placeholder: Storage::upcoming_meeting_tasks, the meeting loops ahead.
std::vector<Task> upcoming_meeting_tasks(const Storage& db);
// placeholder: Storage::meeting_prep_for_task.
std::optional<MeetingPrep> meeting_prep_for_task(const Storage& db, std::string_view task_id);

}  // namespace storage

namespace people {
// placeholder: periodic pass deciding the kinds of people.
void classify_kinds(shell::App& app);
}  // namespace people

namespace world {
// placeholder: periodic passes of the world model.
void classify_statuses(shell::App& app);
void graph_upkeep(shell::App& app);
void relationships_from_meetings(shell::App& app);
void relationships_from_summaries(shell::App& app);
}  // namespace world
