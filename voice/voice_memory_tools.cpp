// The voice tools over memory, mail, meeting notes, agents and three app screens.
#include <array>

#include "voice/voice_tools.h"

namespace agent {

std::optional<std::string> memory_tool(const ToolContext&, std::string_view name, const nlohmann::json&) {
  static constexpr std::array kNames = { "remember", "forget", "mail_needing_attention", "dismiss_mail_item", "take_notes", "stop_notes", "make_agent", "list_agents", "agent_status", "message_agent", "show_what_i_can_do", "show_coding_setup", "get_situation_report" };
  for (std::string_view n : kNames)
    if (n == name) return not_by_voice(name);
  return std::nullopt;
}

}  // namespace agent
