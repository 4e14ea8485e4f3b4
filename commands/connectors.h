#pragma once
// The connectors page's commands: the user's remote MCP connectors, the
// permission of each of their tools, and removing one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/registry.h"
#include "core/json.h"
#include "core/result.h"

namespace storage {
class Storage;
}

namespace connectors {

struct Tool {
  std::string name;
  std::string title;
  std::string about;
  bool read_only = false;
  jsonx::ordered_json takes;  // the tool's input schema, as the server gave it
};

struct Connector {
  std::string id;
  std::string name;
  std::string url;
  bool connected = false;
  std::vector<Tool> tools;
  jsonx::ordered_json perms = jsonx::ordered_json::object();  // tool name -> "ask", "allow" or "never"
  std::string client_id;
};

jsonx::ordered_json to_json(const Connector& c);
jsonx::ordered_json to_json(const std::vector<Connector>& list);

// The stored list; an absent setting is the empty list, an unreadable one
// reads as empty too.
std::vector<Connector> list(const storage::Storage& db);
void save_list(const storage::Storage& db, const std::vector<Connector>& list);

// Sets the permission of one tool (by name) or of a group of tools ("read":
// the read-only ones; any other group: the others); any value but "ask",
// "allow" or "never" changes nothing. The list as it now stands.
std::vector<Connector> set_perm(const storage::Storage& db, std::string_view id, std::string_view tool,
                                std::string_view group, std::string_view value);

// Deletes the connector's keyring item, drops it from the list and tells
// the pages. The remaining list.
Result<std::vector<Connector>> remove(shell::App& app, std::string_view id);

}  // namespace connectors

namespace commands {
void register_connectors(Registry& r);
}  // namespace commands
