#pragma once
// The commands with which pages size, show, hide and move the panels and
// the main window, and remember where the user left a panel.
#include "commands/registry.h"

namespace commands {

void register_panel_commands(Registry& r);

// Before a voice conversation starts: the overlay is presented unless the
// notch island shows the conversation. Any thread.
void agent_start_body(shell::App* app);

}  // namespace commands
