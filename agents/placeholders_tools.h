#pragma once
// The agent services the assistant tools call, until the agents arrive.
// Each answers with an error until then.
#include <string>
#include <string_view>

#include "core/result.h"

namespace storage {
class Storage;
}
namespace shell {
class App;
}

namespace agents {
// placeholder: the user's agents as text.
Result<std::string> tool_list_agents();
// placeholder: one agent's status text.
Result<std::string> tool_agent_status(std::string_view name);
// placeholder: stops an agent's running job.
Result<std::string> tool_stop_agent(std::string_view name);
// placeholder: makes a new agent on the back end.
Result<std::string> tool_make_agent(std::string_view name, std::string_view brief);
// placeholder: sends an agent a message and waits for its reply.
Result<std::string> tool_message_agent(const storage::Storage& store, std::string_view name, std::string_view text,
                                       bool confirmed_by_user, std::string_view context);
}  // namespace agents
