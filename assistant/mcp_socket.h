#pragma once
// The app's end of the memory-sharing socket: "mcp.sock" in the data
// folder, open only while the user shares the memory. vellory-mcp relays
// the requests of other AI tools over it, one JSON line each way.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/mcp_socket_path.h"
#include "core/result.h"

namespace shell {
class App;
}

namespace mcp_socket {

// Longest request line; a longer one is answered with an error and the
// connection is closed.
constexpr size_t kMaxLine = 1 << 20;
// Connections open at once. A client beyond them is served all the same:
// another connection is closed to make room for it, one whose request line
// began kLineMs ago or more and has not ended first, then one that has
// never sent anything (the oldest of them), then the one answered that has
// waited the longest, then one whose client has stopped taking its answer
// (the one stopped the longest), and last the one whose unfinished line
// began the longest ago. A whole request is never cut off before its
// answer, but an answer its client does not take is. When every connection
// is being answered, a new client waits kBusyWaitMs for a place and is then
// answered kBusy. Idle ones close after kIdleMs, a request line not ended
// after kLineMs closes its connection, and so does an answer of which the
// client takes nothing for kUnreadMs (by the injected clock), so neither
// half-written requests nor clients that stop reading hold a place.
constexpr int kMaxConnections = 64;
constexpr int64_t kBusyWaitMs = 2'000;
constexpr int64_t kLineMs = 5'000;
constexpr int64_t kUnreadMs = 5'000;
inline constexpr const char* kBusy = mcp_socket_path::kBusy;
// Requests answered at once; a request beyond them waits for its turn.
constexpr int kMaxAnswering = 16;
// A connection with no request for this long is closed (by the injected
// clock).
constexpr int64_t kIdleMs = 60'000;

// The data folder's "mcp.sock", whether or not it exists.
std::filesystem::path socket_path();

// Opens the socket and starts taking connections; succeeds without a second
// listener when it already runs. A stale socket of ours is replaced; any
// other file at the path is left alone and the start fails.
Result<void> start(shell::App& app);
// Closes the socket and removes its file; nothing when it is not open.
void stop(shell::App& app);
// Whether the socket is listening now.
bool running();

// The one compact JSON reply (without its line feed) to one request line.
// The asking tool is noted first; the export policy is read anew.
std::string answer(shell::App& app, std::string_view line);

// Serves one accepted connection until its client closes it, then closes
// it. A peer whose user is not `owner` is refused and closed at once.
void serve_connection(shell::App& app, int fd, uid_t owner);

}  // namespace mcp_socket
