#pragma once
// Spoken output outside a live conversation: saying a text (through the
// hosted voice when it takes it, else on this computer with eSpeak NG into
// a PulseAudio stream of our own), stopping it, telling a barge-in from an
// echo, the on-device voices and the hosted voice table.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voice_out {

// Speech outside a conversation: a new generation cancels what speaks; an
// utterance started with no audio scheduled yet; the epoch ms until which
// scheduled speech plays.
extern std::atomic<uint64_t> SPEECH_GENERATION;
extern std::atomic<bool> SPEECH_PENDING;
extern std::atomic<uint64_t> SPEECH_UNTIL_MS;

// Chooses the on-device voice (the chosen one when installed, else the best
// installed voice of the language, else eSpeak's default) and starts
// speaking the text; returns at once.
void pick_voice(std::string_view text);

// Says the text: the hosted path first, on this computer otherwise. Blank
// text does nothing, not even stop.
void speak(std::string_view text);
// Speaks on this computer, stopping what it was saying first; returns at
// once.
void speak_on_device(std::string_view text);
// Stops all speech started here, cancelling and flushing what plays.
void stop();
// True while on-device speech is queued or playing.
bool speaking();

// Whether words heard while Nimbo speaks mean the user wants it to stop.
bool is_stop_command(std::string_view heard);

struct Voice {
  std::string name;
  std::string language;
  std::string quality;  // "Premium", "Enhanced" or "Standard"
};
// The on-device voices worth offering, best first (here: eSpeak NG's
// voices whose names are on the preferred list, all "Standard").
std::vector<Voice> system_voices();

// The hosted voice ids with their descriptions, in table order.
std::vector<std::pair<std::string, std::string>> aura_voices();
// The hosted voice to use: the persona's voice when it is one of the table,
// else "aura-2-thalia-en".
std::string aura_voice();

// The hosted speaking path, set at start-up: true when it took the text.
void set_hosted_speaker(std::function<bool(std::string_view)> speaker);

}  // namespace voice_out
