#pragma once
// The MCP socket and the remote-memory sync, until connectors arrive.
#include "core/result.h"

namespace shell {
class App;
}

namespace mcp_socket {
// placeholder: opens the MCP socket in the data folder.
Result<void> start(shell::App& app);
// placeholder: closes it.
void stop(shell::App& app);
// placeholder: whether the bridge listens.
bool running();
}  // namespace mcp_socket

namespace supermemory {
// placeholder: starts the remote-memory sync thread.
void start(shell::App& app);
}  // namespace supermemory
