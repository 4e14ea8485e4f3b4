#pragma once
// The windows' commands for the user's agents on the back end: making and
// listing them, their chat, status and control, settings and routines.
#include "commands/registry.h"

namespace commands {
void register_agents(Registry& r);
}  // namespace commands
