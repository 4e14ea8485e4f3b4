#pragma once
// The two switches of people resolution: the people context in prompts and
// cross-app resolution of a person's loops.
#include "commands/registry.h"

namespace commands {

void register_resolution_switches(Registry& r);

}  // namespace commands
