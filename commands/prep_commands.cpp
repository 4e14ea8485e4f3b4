// The prep card's commands: the four that rebuild through the helper, the
// two that edit the expected points by hand, and the pre-meeting notes.
#include "commands/prep_commands.h"

namespace commands {

// placeholder: the bodies land in the next commit.
Result<storage::MeetingPrep> add_prediction(shell::App&, std::string_view, std::string_view) {
  return std::unexpected(std::string("no preparation for this meeting"));
}

// placeholder: the bodies land in the next commit.
Result<storage::MeetingPrep> drop_prediction(shell::App&, std::string_view, uint64_t) {
  return std::unexpected(std::string("no preparation for this meeting"));
}

// placeholder: the bodies land in the next commit.
Result<void> pre_meeting_notes(shell::App&, std::string_view) { return std::unexpected(std::string("task not found")); }

// placeholder: the bodies land in the next commit.
task_help::TaskHelp pre_meeting_card(std::string_view task_id, const meeting_helper::PreMeetingNotes&) {
  task_help::TaskHelp card;
  card.task_id = std::string(task_id);
  return card;
}

// placeholder: the bodies land in the next commit.
void register_meeting_prep(Registry&) {}

}  // namespace commands
