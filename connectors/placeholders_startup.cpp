#include "connectors/placeholders_startup.h"

namespace mcp_socket {
// placeholder: the socket is never opened, and says so.
Result<void> start(shell::App&) { return fail("memory sharing is not available in this build yet"); }
void stop(shell::App&) {}
bool running() { return false; }
}  // namespace mcp_socket

namespace supermemory {
// placeholder: no sync thread.
void start(shell::App&) {}
}  // namespace supermemory
