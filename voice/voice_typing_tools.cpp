// The voice tools that type into the user's other apps and take text out again.
#include <array>

#include "voice/voice_tools.h"

namespace agent {

std::optional<std::string> typing_tool(const ToolContext&, std::string_view name, const nlohmann::json&) {
  static constexpr std::array kNames = { "type_into_field", "format_in_place", "replace_in_place", "add_image", "clear_typed", "send_typed", "type_saved_note" };
  for (std::string_view n : kNames)
    if (n == name) return not_by_voice(name);
  return std::nullopt;
}

}  // namespace agent
