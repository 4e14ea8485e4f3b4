// Stand-in for the sticky card window.
#include "voice/placeholders_sticky.h"

#include "core/log.h"

namespace shell {
// placeholder: the window is missing, which only logs.
void show_sticky(App&, const task_help::TaskHelp&) { vlog::info("agent", "no sticky window to show the card in"); }
}  // namespace shell
