#pragma once
// The remote-memory sync, until connectors arrive.
#include "core/result.h"

namespace shell {
class App;
}

namespace supermemory {
// placeholder: starts the remote-memory sync thread.
void start(shell::App& app);
}  // namespace supermemory
