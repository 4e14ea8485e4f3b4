#pragma once
// Agent-browser services the line relay hands its frames to, until the
// agents' browser arrives.
#include <cstdint>
#include <string>

namespace shell {
class App;
}

namespace agent_browser {
// placeholder: how many more agent tabs the agents' browser may open now.
int64_t free_slots();
// placeholder: starts an agent's browser pipe; returns at once.
void on_browser_open(shell::App& app, const std::string& agent_id);
// placeholder: stops an agent's browser pipe; returns at once.
void on_browser_close(const std::string& agent_id);
}  // namespace agent_browser
