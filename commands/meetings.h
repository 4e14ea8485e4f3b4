#pragma once
// The meeting-notes and in-call helper commands: taking notes on a call the
// watcher offered, declining the offer, the live transcript, past notes and
// the user's own notes on them, cloud transcription, the two microphone
// tests, and steering the helper and its cards during a call.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/registry.h"

namespace storage {
class Storage;
}
namespace meeting_audio {
class MeetingAudio;
}
namespace meeting_transcribe {
class Transcript;
}

namespace commands {

void register_meetings(Registry& r);

// ---- The in-call helper ----

// Quiets the helper for the rest of the call: the card goes, the queue is
// dropped, "helper-state" is sent. Transcription goes on.
void helper_dismiss_for_call_body(shell::App& app);
// Stores the mode the text maps to and answers its name.
std::string set_meeting_helper_mode_body(shell::App& app, const storage::Storage& store, std::string_view mode);
// {auto, suggest, private, opacity}
jsonx::ordered_json get_meeting_assist_settings_body(const storage::Storage& store);
jsonx::ordered_json set_meeting_assist_settings_body(shell::App& app, const storage::Storage& store,
                                                     std::optional<bool> auto_answer, std::optional<bool> suggest,
                                                     std::optional<bool> private_cards, std::optional<int64_t> opacity);
// True when the word names a quick action and a call is being assisted.
bool meeting_assist_action_body(shell::App& app, std::string_view action);

// ---- Notes and transcription ----

// The note list as the pages read it ("others_name" always present).
jsonx::ordered_json meeting_notes_reply(const storage::Storage& store, int64_t limit);
Result<bool> set_cloud_transcription_body(const storage::Storage& store, bool enabled);

// The microphone test: one at a time, its words in the live transcript of
// `audio`, "probe-transcript" every 300 ms while it runs.
Result<void> probe_transcription(shell::App& app, meeting_audio::MeetingAudio& audio, uint64_t seconds);
// Ends the running microphone test, if any, and waits for its threads.
void end_microphone_test_for_tests();
// What the test reaches outside itself; tests replace the microphone and
// the 300 ms wait. An empty member restores the real one.
struct MicrophoneTestParts {
  std::function<void(shell::App&, std::shared_ptr<meeting_transcribe::Transcript>,
                     std::shared_ptr<std::atomic<bool>>)>
      microphone;
  std::function<void(int64_t ms)> wait;
};
void set_microphone_test_parts(MicrophoneTestParts parts);

}  // namespace commands
