#pragma once
// vellory-mcp's protocol side: one line from the AI tool in, zero or one
// line out, and the loop over standard input that writes them.
#include <optional>
#include <string>
#include <string_view>

namespace mcp_server {

// The response to one line as read (without its line feed; `too_long` when
// the reader cut it at its cap), with its own line feed; none for a blank
// line or a notification. A tool call is run to its end before it returns.
std::optional<std::string> reply_to_for_tests(std::string_view text, bool too_long = false);

// Answers standard input on standard output; ends the process when either
// ends, abandoning calls that still wait on the app (the handshake's note to
// the app is let finish, within its time-out).
void run_server();

}  // namespace mcp_server
