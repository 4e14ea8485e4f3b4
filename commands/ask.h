#pragma once
// The ask commands: `send_chat` for a chat question, `ask_nimbo` and its
// variants for the quick-ask box and the voice, `ask_routed`.
#include "commands/registry.h"

namespace commands {

void register_ask(Registry& r);

}  // namespace commands
