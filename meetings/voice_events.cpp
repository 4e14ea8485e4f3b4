// The speech listener's and dictation's event payloads.
#include "meetings/voice_events.h"

#include "core/app.h"

namespace speech {

nlohmann::ordered_json payload(const VoiceError& e) {
  nlohmann::ordered_json j;
  j["message"] = e.message;
  return j;
}

nlohmann::ordered_json payload(const VoiceTranscript& t) {
  nlohmann::ordered_json j;
  j["text"] = t.text;
  j["is_final"] = t.is_final;
  return j;
}

nlohmann::ordered_json payload(const DictationState& d) {
  nlohmann::ordered_json j;
  j["active"] = d.active;
  j["partial"] = d.partial;
  j["words"] = d.words;
  j["finishing"] = d.finishing;
  j["via"] = d.via;
  j["held"] = d.held;
  return j;
}

void send(shell::App& app, const VoiceError& e) { (void)app.emit_ordered("voice-error", payload(e)); }
void send(shell::App& app, const VoiceTranscript& t) { (void)app.emit_ordered("voice-transcript", payload(t)); }
void send(shell::App& app, const DictationState& d) { (void)app.emit_ordered("dictation-state", payload(d)); }

}  // namespace speech
