#pragma once
// A connection to the session bus that the environment names now. GLib's
// own shared connection stays bound to the bus it first reached, even once
// that bus has gone and another has taken its place; this one is made again
// when it has closed or the session's address has changed.
#include <gio/gio.h>

namespace session_bus {

// A reference the caller unrefs, or null with `err` set (when given).
GDBusConnection* connection(GError** err = nullptr);

}  // namespace session_bus
