#pragma once
// The user's remote MCP connectors: their records, the keyring item that
// holds each one's sign-in, tool permissions and removal.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace storage {
class Storage;
}
namespace shell {
class App;
}

namespace connectors {

struct Tool {
  std::string name;
  std::string title;
  std::string about;
  bool read_only = false;
  // Up to 16 parameter names in byte order; a required one ends in "*".
  std::vector<std::string> takes;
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

// What a sign-in leaves behind; kept only in the keyring item
// "connector-{id}". `expires_at` is in Unix seconds, 0 when unknown.
struct Secrets {
  std::string access;
  std::string refresh;
  int64_t expires_at = 0;
  std::string token_endpoint;
  std::string client_id;
  std::string client_secret;
};

jsonx::ordered_json to_json(const Connector& c);
jsonx::ordered_json to_json(const std::vector<Connector>& list);
jsonx::ordered_json to_json(const Tool& t);

// The stored list; an absent setting is the empty list, an unreadable one
// reads as empty too.
std::vector<Connector> list(const storage::Storage& db);
void save_list(const storage::Storage& db, const std::vector<Connector>& list);

// Replaces the record with the same id in place, or appends it; saves and
// returns the new list. The caller tells the pages.
std::vector<Connector> put(const storage::Storage& db, const Connector& c);

// Changes the stored record with this id under the list's lock and saves the
// list; nothing (and nothing saved) when no record has that id.
std::optional<std::vector<Connector>> update(const storage::Storage& db, std::string_view id,
                                             const std::function<void(Connector&)>& change);

// The connector's stored secrets; every field empty when the item is
// missing or unreadable.
Secrets secrets(std::string_view id);
// Error: "could not save to the Keychain: {}".
Result<void> save_secrets(std::string_view id, const Secrets& s);
std::string secrets_account(std::string_view id);

// Tells every window that the list changed ("connectors-changed").
void changed(shell::App& app);

// Sets the permission of one tool (by name) or of a group of tools ("read":
// the read-only ones; any other group: the others); any value but "ask",
// "allow" or "never" changes nothing. The list as it now stands.
std::vector<Connector> set_perm(const storage::Storage& db, std::string_view id, std::string_view tool,
                                std::string_view group, std::string_view value);

// Deletes the connector's keyring item, drops it from the list and tells
// the pages. The remaining list.
Result<std::vector<Connector>> remove(shell::App& app, std::string_view id);

}  // namespace connectors
