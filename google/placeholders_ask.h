#pragma once
// Action-card slots the Ask answer sets, until the action cards arrive.
#include <optional>
#include <string>

namespace actions {
// placeholder: the chat and the request text that proposed cards belong to.
void set_session(std::optional<std::string> chat_id);
void set_user_text(std::optional<std::string> text);
}  // namespace actions
