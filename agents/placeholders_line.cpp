#include "agents/placeholders_line.h"

namespace agents {
// placeholder: the back end keeps the turn; the events fetch brings it later.
void on_frame(shell::App&, const nlohmann::json&) {}
}  // namespace agents

namespace agent_browser {
// placeholder: no agents' browser runs.
int64_t free_slots() { return 0; }
// placeholder: no browser to drive.
void on_browser_open(shell::App&, const std::string&) {}
// placeholder: no browser to stop.
void on_browser_close(const std::string&) {}
}  // namespace agent_browser
