#pragma once
// Memory sharing with other AI tools: the socket switch and its status, the
// known tools with the snippet for others, and the export policy that shapes
// everything that leaves.
#include <string>
#include <string_view>

#include "commands/registry.h"
#include "core/json.h"
#include "core/result.h"

namespace storage {
class Storage;
}

namespace commands {

// The vellory-mcp program beside the running executable; "vellory-mcp"
// when the executable's path cannot be found.
std::string relay_path();

// On: opens the socket, and only then stores mcp_enabled "true". Off:
// closes it and stores "false".
Result<void> set_mcp_enabled(shell::App& app, const storage::Storage& db, bool enabled);
// {running, socket_path, policy, relay_path}.
jsonx::ordered_json get_mcp_status_body(const storage::Storage& db);
// Switches sharing on and writes this server into the tool's settings;
// refuses when vellory-mcp is missing beside the program.
Result<void> connect_mcp_client_body(shell::App& app, const storage::Storage& db, std::string_view id,
                                     const std::string& relay);
// {clients, snippet}, after pointing Cursor's entry away from a path with a
// space.
jsonx::ordered_json mcp_clients_body(const storage::Storage& db);
// Stores "minimal" and "full" as sent and everything else as "standard".
Result<void> set_export_policy_body(const storage::Storage& db, std::string_view policy);
std::string get_export_policy_body(const storage::Storage& db);
// {policy, tasks, people, mail}: at most 10 rows of each, as the socket
// would send them now.
jsonx::ordered_json preview_export_body(const storage::Storage& db);

void register_mcp(Registry& r);

}  // namespace commands
