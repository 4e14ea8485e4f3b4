#pragma once
// The voice overlay's commands: open it as the shortcut does, present it
// while a conversation is open, size it, and close it.
#include "commands/registry.h"

namespace commands {

void register_overlay_commands(Registry& r);

}  // namespace commands
