#include "agents/placeholders_tools.h"

namespace agents {
namespace {
constexpr const char* kMissing = "the agents are not in this build yet";
}
// placeholder: nothing to list.
Result<std::string> tool_list_agents() { return fail(kMissing); }
// placeholder: nothing to read.
Result<std::string> tool_agent_status(std::string_view) { return fail(kMissing); }
// placeholder: nothing to stop.
Result<std::string> tool_stop_agent(std::string_view) { return fail(kMissing); }
// placeholder: nothing is made.
Result<std::string> tool_make_agent(std::string_view, std::string_view) { return fail(kMissing); }
// placeholder: nothing is sent.
Result<std::string> tool_message_agent(const storage::Storage&, std::string_view, std::string_view, bool,
                                       std::string_view) {
  return fail(kMissing);
}
}  // namespace agents
