#pragma once
// The sticky plan panel the voice tools show their help cards on; the
// window code above sets who shows it at start-up.
#include <functional>

#include "agents/task_help.h"
#include "agents/sticky_help.h"

namespace shell {
class App;

using StickyShower = std::function<void(App& app, const sticky::StickyHelp& help)>;
void set_sticky_shower(StickyShower shower);
// The card as the sticky's plan; only a line when nothing shows it.
void show_sticky(App& app, const task_help::TaskHelp& card);
}  // namespace shell
