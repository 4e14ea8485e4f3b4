#pragma once
// The calls a lower service makes up into a higher one, handed in once at
// start-up (the services are in a strict order; see scripts/layers.txt).
#include "google/actions.h"
namespace memory_tools {
struct CommandHooks;
}
#include "google/actions_run.h"

namespace app_hooks {

// Sets every such hook; before the threads that use them start.
void set_service_hooks();
// What the commands reach of the window shell; before the command table
// takes calls.
void set_shell_hooks();

// The writing voice and the deck builder as the action cards reach them.
actions::WritingHooks action_writing_hooks();
// What the tools reach of the command bodies.
memory_tools::CommandHooks command_hooks();
// What the voice's screen tools read and do of look mode.
void set_look_hooks();
// The deck builder and the voice-draft bookkeeping as approved cards reach them.
actions::RunHooks action_run_hooks();

}  // namespace app_hooks
