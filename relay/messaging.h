#pragma once
// Names of messaging and web applications seen in browser window titles.
#include <optional>
#include <string>
#include <string_view>

namespace conversations {

// The messaging or web application a browser window's title shows
// ("WhatsApp", "Gmail", ...), or none.
std::optional<std::string> messaging_app_name(std::string_view window_title);

}  // namespace conversations
