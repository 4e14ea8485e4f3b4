#pragma once
// The notch banner's notices, and the user's first name that greetings,
// rosters and prompts use.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace notch {

// Sends one window event to all windows: event name and JSON text.
using EmitFn = std::function<void(std::string_view event, const std::string& payload_json)>;

// Shows a short notice in the notch banner ("notch-notify" to all windows).
void notify(const EmitFn& emit, std::string_view kind, std::string_view title, std::string_view text);

// The name as the setting "user_name" keeps it: trimmed, at most 40
// characters.
std::string clean_user_name(std::string_view name);

// The first word of the account's full name in a passwd comment field (the
// text before its first comma); empty for text that is not valid UTF-8.
std::string first_name_from_gecos(std::string_view gecos);

// The first name of the operating-system account, read once per process.
std::string system_first_name();

// The stored "user_name", trimmed, when it is not empty (the whole stored
// name); otherwise the account's first name.
std::string user_first_name(const std::optional<std::string>& stored_user_name);

}  // namespace notch
