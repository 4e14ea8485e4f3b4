// The voice tools that write: a piece, a plan, post drafts and a note.
#include <array>

#include "voice/voice_tools.h"

namespace agent {

std::optional<std::string> writing_tool(const ToolContext&, std::string_view name, const nlohmann::json&) {
  static constexpr std::array kNames = { "write_piece", "help_me_with", "draft_x_post", "make_note" };
  for (std::string_view n : kNames)
    if (n == name) return not_by_voice(name);
  return std::nullopt;
}

}  // namespace agent
