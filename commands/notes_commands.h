#pragma once
// The meeting notes and helper commands: notes started and stopped by hand,
// allowing notes, the capture's status, the helper's agenda and the
// meetings ahead with their preparation.
#include <string>
#include <string_view>
#include <vector>

#include "commands/registry.h"
#include "core/json.h"
#include "core/result.h"
#include "meetings/meeting_prep.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}
namespace meeting_audio {
class MeetingAudio;
}

namespace commands {

// Starts notes with the helper for the app in front (or "Call"); the reply
// sentence, also when notes already run.
Result<std::string> start_notes_here(shell::App& app);
// Helper off, note closed, capture stopped, dock item back, "meeting-state".
void stop_meeting_notes_inner(shell::App& app, meeting_audio::MeetingAudio& audio, const storage::Storage& store);

// {enabled, running, system_level, system_frames, system_audio_granted}
jsonx::ordered_json get_meeting_audio_body(const meeting_audio::MeetingAudio& audio, const storage::Storage& store);
// Allows or forbids notes; forbidding ends notes that run now.
void set_meeting_audio_body(shell::App& app, meeting_audio::MeetingAudio& audio, const storage::Storage& store,
                            bool listening);
// Replaces the helper's agenda with the trimmed text.
void helper_set_agenda_body(shell::App& app, const storage::Storage& store, std::string_view text);

// One meeting ahead, as the upcoming-meetings list answers it
// (meeting_prep::upcoming_meeting_json writes it).
using UpcomingMeeting = meeting_prep::UpcomingMeeting;
// The meetings ahead; starts their preparation when any lacks one.
std::vector<UpcomingMeeting> upcoming_meetings_body(shell::App& app, const storage::Storage& store);

void register_meeting_notes(Registry& r);

}  // namespace commands
