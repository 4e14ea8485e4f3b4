// Voice agent socket messages and the word splitter.
#include "assistant/voice_messages.h"

#include "core/json.h"
#include "core/text.h"
#include "storage/sessions/sessions.h"

namespace agent {

std::optional<std::string> not_said_response(const nlohmann::json& function) {
  auto member = [&](const char* key) -> const nlohmann::json* {
    if (!function.is_object()) return nullptr;
    auto it = function.find(key);
    return it == function.end() ? nullptr : &*it;
  };
  auto text_of = [&](const char* key) {
    const auto* v = member(key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  if (const auto* side = member("client_side"); side && side->is_boolean() && !side->get<bool>()) return std::nullopt;
  nlohmann::json out = nlohmann::json::object();
  out["type"] = "FunctionCallResponse";
  out["id"] = text_of("id");
  out["name"] = text_of("name");
  out["content"] = "Not done: that line was not said to you (it came from the room). Do nothing; reply with just: Okay.";
  if (const auto* signature = member("thought_signature")) out["thought_signature"] = *signature;
  return jsonx::dump(out);
}

nlohmann::json history_message(const storage::SessionTurn& turn) {
  nlohmann::json out = nlohmann::json::object();
  out["type"] = "History";
  out["role"] = turn.speaker == "user" ? "user" : "assistant";
  out["content"] = turn.text;
  return out;
}

std::vector<std::string> lowercase_words(std::string_view text) {
  std::vector<std::string> words = text::alnum_words(text);
  for (auto& w : words) w = text::to_lower(w);
  return words;
}

}  // namespace agent
