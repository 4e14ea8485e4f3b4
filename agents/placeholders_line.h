#pragma once
// Agent and agent-browser services the line relay hands its frames to,
// until the agents and their browser arrive.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {
class App;
}

namespace agents {
// placeholder: records an "agent" frame's turn, unread marks and task; returns at once.
void on_frame(shell::App& app, const nlohmann::json& frame);
}  // namespace agents

namespace agent_browser {
// placeholder: how many more agent tabs the agents' browser may open now.
int64_t free_slots();
// placeholder: starts an agent's browser pipe; returns at once.
void on_browser_open(shell::App& app, const std::string& agent_id);
// placeholder: stops an agent's browser pipe; returns at once.
void on_browser_close(const std::string& agent_id);
}  // namespace agent_browser
