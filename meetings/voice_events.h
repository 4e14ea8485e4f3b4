#pragma once
// The payloads the speech listener and dictation send to the pages:
// "voice-error", "voice-transcript" and "dictation-state", each written
// with its keys in the order the pages read them.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {
class App;
}

namespace speech {

// "voice-error": the recognition error to show.
struct VoiceError {
  std::string message;
};

// "voice-transcript": what was heard so far, and whether it is the turn's
// final result.
struct VoiceTranscript {
  std::string text;
  bool is_final = false;
};

// "dictation-state", sent whenever dictation changes.
struct DictationState {
  bool active = false;
  std::string partial;  // heard, not yet typed
  uint64_t words = 0;   // typed so far
  bool finishing = false;
  std::string via;  // the recogniser in use, e.g. "device"
  bool held = false;
};

nlohmann::ordered_json payload(const VoiceError& e);
nlohmann::ordered_json payload(const VoiceTranscript& t);
nlohmann::ordered_json payload(const DictationState& d);

// Sends the record to every window under its event name; a failed emit is
// dropped.
void send(shell::App& app, const VoiceError& e);
void send(shell::App& app, const VoiceTranscript& t);
void send(shell::App& app, const DictationState& d);

}  // namespace speech
