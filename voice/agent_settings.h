#pragma once
// The Settings message that opens a voice conversation on the agent socket:
// audio formats, listen provider and the words to listen for, the thinking
// model with its prompt and functions, and the hosted voice. Also the
// hosted voice's speech outside the socket.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace storage {
class Storage;
struct SessionTurn;
}  // namespace storage

namespace agent {

// Set at start-up: the user's vocabulary words, most used first, at most
// the limit (the command layer owns that list), and the terms look mode
// (which sits above the voice agent) heard lately.
struct ListenHooks {
  std::function<std::vector<std::string>(const storage::Storage&, size_t limit)> vocab_hints;
  std::function<std::vector<std::string>(const storage::Storage&)> look_terms;
};
void set_listen_hooks(ListenHooks hooks);

// Never fails; a missing part is left out (the endpoint) or empty.
nlohmann::json settings_message(const storage::Storage& store);

// "Nimbo", "Hey Nimbo", "Quillet", "Vellory", then look-mode terms,
// vocabulary hints and the names of people, no lower-case form twice.
std::vector<std::string> listen_terms(const storage::Storage& store);

// A copy carrying the last 20 non-blank turns as agent.context.messages.
nlohmann::json settings_with_history(const nlohmann::json& settings, const std::vector<storage::SessionTurn>& turns);

// Cuts every "description" of 121 characters or more to its first sentence
// (or its first 120 characters when that sentence is still too long).
void shorten_descriptions(nlohmann::json& value);

// Whether one voice tool schema goes into Settings, given the shared-tool
// names the typed assistant may use now.
bool voice_tool_allowed(const nlohmann::json& schema, const std::vector<std::string>& allowed);

// 16-bit little-endian mono audio at 24000 Hz for the text, spoken with the
// hosted voice.
Result<std::string> synthesize_speech(std::string_view text, std::string_view voice_id);

}  // namespace agent
