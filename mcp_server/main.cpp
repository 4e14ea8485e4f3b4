// vellory-mcp: the memory-sharing server an AI tool starts, speaking MCP
// on standard input and output.
#include <csignal>

#include "mcp_server/server.h"

int main() {
  // A closed standard output must end the program through a failed write,
  // not through a signal.
  std::signal(SIGPIPE, SIG_IGN);
  mcp_server::run_server();
  return 0;
}
