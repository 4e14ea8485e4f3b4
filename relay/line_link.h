#pragma once
// Linking the line to the user's account (the data key handed over,
// wrapped for the back end) and unlinking it (the key and the local line
// settings gone).
#include "core/result.h"
#include "relay/line_status.h"

namespace shell {
class App;
}

namespace line {

// Wraps the data key for the back end, registers it and starts the relay
// socket once the back end says "linked". Blocks on the network.
Result<LineStatus> link(shell::App& app);

// Removes the link on the back end; only then stops the socket, deletes
// the data key and clears the thread, counts and sync time. Blocks on the
// network.
Result<LineStatus> unlink(shell::App& app);

}  // namespace line
