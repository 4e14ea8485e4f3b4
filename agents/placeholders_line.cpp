#include "agents/placeholders_line.h"

namespace agent_browser {
// placeholder: no agents' browser runs.
int64_t free_slots() { return 0; }
// placeholder: no browser to drive.
void on_browser_open(shell::App&, const std::string&) {}
// placeholder: no browser to stop.
void on_browser_close(const std::string&) {}
}  // namespace agent_browser
