// The voice tools over the screen: what is in front of the user, what Nimbo put over it, explaining, drawing, closing and opening a part of the app.
#include <array>

#include "voice/voice_tools.h"

namespace agent {

std::optional<std::string> screen_tool(const ToolContext&, std::string_view name, const nlohmann::json&) {
  static constexpr std::array kNames = { "whats_on_screen", "whats_in_front", "explain_on_screen", "show_how_it_works", "close_visuals", "show_screen" };
  for (std::string_view n : kNames)
    if (n == name) return not_by_voice(name);
  return std::nullopt;
}

}  // namespace agent
