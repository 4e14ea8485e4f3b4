#pragma once
// The persona and voice settings held in memory: the hosted voice, the
// on-device voice and the persona text, each trimmed and absent when blank,
// so speech and prompts read them without the database.
#include <optional>
#include <string>

namespace persona {

void set_voice(std::optional<std::string> voice);
void set_local_voice(std::optional<std::string> voice);
void set_persona(std::optional<std::string> text);
// VELLORY_VOICE trimmed when set and not blank, else the held voice.
std::optional<std::string> voice();
std::optional<std::string> local_voice();
// The persona block for prompts; empty text when no persona is held.
std::string current_persona();

}  // namespace persona
