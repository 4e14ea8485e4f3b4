#pragma once
// The connectors page's commands: adding a connector, connecting it (with a
// browser sign-in when asked) and the rest of the page's commands.
#include <string_view>
#include <vector>

#include "commands/registry.h"
#include "connectors/records.h"
#include "core/result.h"

namespace connectors {

// Adds a connector by name and address, listing its tools when the server
// shows them without a sign-in. The whole list.
Result<std::vector<Connector>> add(shell::App& app, std::string_view name, std::string_view url,
                                   std::string_view client_id, std::string_view client_secret);
// Lists the connector's tools, signing in through the browser when the
// server asks for it. The whole list.
Result<std::vector<Connector>> connect(shell::App& app, std::string_view id);
// Adds (when new) and connects a connector the assistant offered. The one
// connector.
Result<Connector> connect_offered(shell::App& app, std::string_view name, std::string_view url);

}  // namespace connectors

namespace commands {
void register_connectors(Registry& r);
}  // namespace commands
