#pragma once
// The calls a lower service makes up into a higher one, handed in once at
// start-up (the services are in a strict order; see scripts/layers.txt).
#include "google/actions.h"

namespace app_hooks {

// Sets every such hook; before the threads that use them start.
void set_service_hooks();

// The writing voice and the deck builder as the action cards reach them.
actions::WritingHooks action_writing_hooks();

}  // namespace app_hooks
