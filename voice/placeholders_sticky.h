#pragma once
// The sticky card window the voice tools show their cards in, until the
// windows offer it.
#include "agents/placeholders_task_help.h"

namespace shell {
class App;
// placeholder: no sticky window exists yet, so the card is only logged.
void show_sticky(App& app, const task_help::TaskHelp& card);
}  // namespace shell
