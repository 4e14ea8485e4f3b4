// Hands the voice tools' help cards to the sticky plan panel.
#include "voice/sticky_panel.h"

#include <mutex>

#include "core/log.h"

namespace shell {

namespace {
std::mutex g_mutex;
StickyShower g_shower;
}  // namespace

void set_sticky_shower(StickyShower shower) {
  std::lock_guard lock(g_mutex);
  g_shower = std::move(shower);
}

void show_sticky(App& app, const task_help::TaskHelp& card) {
  StickyShower shower;
  {
    std::lock_guard lock(g_mutex);
    shower = g_shower;
  }
  if (!shower) {
    vlog::info("agent", "no sticky window to show the card in");
    return;
  }
  shower(app, sticky::from_task_help(card));
}

}  // namespace shell
