#pragma once
// The voice, speech and persona commands: reading answers aloud, the hosted
// voices, the persona and voice settings, the voice conversation state and
// this computer's voices.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/registry.h"

namespace storage {
class Storage;
}
namespace guard {
class PrivacyGuard;
}
namespace speech {
class VoiceListener;
}

namespace commands {

// The answer as speakable text: list and heading markers, bold markers and
// backquotes gone, lines joined, white space collapsed, web addresses
// spoken as "(links on screen)".
std::string speakable_text(std::string_view answer);
// Each run of consecutive http(s) addresses becomes one "(links on screen)".
std::vector<std::string> collapse_links(const std::vector<std::string>& words);
// Reads the text aloud and reports the speech with "nimbo-started-speaking"
// and "nimbo-finished-speaking".
void speak_out(shell::App& app, std::string_view text);
// The thread behind those two events: "nimbo-started-speaking" once
// `speaking` holds or 7 s have passed, then "nimbo-finished-speaking" once
// it no longer holds or 119 s more have passed (on the program's clock).
void watch_speaking(shell::App& app, std::function<bool()> speaking);

void register_voice(Registry& r);

// Opens a voice conversation (a "voice" session titled "Voice conversation")
// and starts listening into it; refused while the guard is not active.
Result<std::string> start_voice_listening(shell::App& app, const storage::Storage& store,
                                          const guard::PrivacyGuard& g, speech::VoiceListener& listener);

}  // namespace commands
