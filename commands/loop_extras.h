#pragma once
// Loop commands outside the loop list: the progress records and their
// "not yet" answer, and the onboarding tour's sample loop.
#include "commands/registry.h"

namespace commands {

void register_loop_extras(Registry& r);

}  // namespace commands
