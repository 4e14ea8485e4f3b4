// Notes by hand, the notes switch and status, the helper's agenda and the
// meetings ahead.
#include "commands/notes_commands.h"

namespace commands {

// placeholder: the bodies land in the next commit.
Result<std::string> start_notes_here(shell::App&) { return std::unexpected(std::string("not yet")); }

// placeholder: the bodies land in the next commit.
void stop_meeting_notes_inner(shell::App&, meeting_audio::MeetingAudio&, const storage::Storage&) {}

// placeholder: the bodies land in the next commit.
jsonx::ordered_json get_meeting_audio_body(const meeting_audio::MeetingAudio&, const storage::Storage&) { return {}; }

// placeholder: the bodies land in the next commit.
void set_meeting_audio_body(shell::App&, meeting_audio::MeetingAudio&, const storage::Storage&, bool) {}

// placeholder: the bodies land in the next commit.
void helper_set_agenda_body(shell::App&, const storage::Storage&, std::string_view) {}

// placeholder: the bodies land in the next commit.
jsonx::ordered_json upcoming_meeting_row(const UpcomingMeeting&) { return {}; }

// placeholder: the bodies land in the next commit.
std::vector<UpcomingMeeting> upcoming_meetings_body(shell::App&, const storage::Storage&) { return {}; }

// placeholder: the bodies land in the next commit.
void register_meeting_notes(Registry&) {}

}  // namespace commands
