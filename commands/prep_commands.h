#pragma once
// The meeting preparation commands of the prep card: answering, skipping
// and rebuilding, setting who will be there, adding and dropping expected
// points, and the pre-meeting notes card in the sticky window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/task_help.h"
#include "commands/registry.h"
#include "core/result.h"
#include "meetings/call_prep.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"

namespace shell {
class App;
}

namespace commands {

// Puts the trimmed point first ("You added this.", source "you"), taking it
// out of the dropped points; a point already there (ASCII case ignored)
// leaves the record as it is, unsaved.
Result<storage::MeetingPrep> add_prediction(shell::App& app, std::string_view task_id, std::string_view point);
// Takes the point at `index` out and remembers it as dropped (once).
Result<storage::MeetingPrep> drop_prediction(shell::App& app, std::string_view task_id, uint64_t index);
// Gathers who the call is with and shows the pre-meeting notes card.
Result<void> pre_meeting_notes(shell::App& app, std::string_view task_id);
// Who the call is with: the loop's contact, then the person of the chat
// that carried the link (never a group's name), each name once.
std::vector<std::string> call_participants(const storage::Task& loop, const std::optional<storage::MeetingThread>& thread);
// The notes card in the sticky window's card form.
task_help::TaskHelp pre_meeting_card(std::string_view task_id, const meeting_helper::PreMeetingNotes& notes);

void register_meeting_prep(Registry& r);

}  // namespace commands
