#pragma once
// The remote memory's window commands: connect, status, the copy switch,
// sync now and disconnect.
#include "commands/registry.h"

namespace commands {

void register_supermemory(Registry& r);

}  // namespace commands
