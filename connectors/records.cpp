// The connector records: reading and saving the list, the keyring secrets,
// tool permissions and removal.
#include "connectors/records.h"

#include "connectors/tool_lists.h"

#include <algorithm>
#include <mutex>

#include "core/app.h"
#include "platform/keychain.h"
#include "core/log.h"
#include "storage/storage.h"

namespace connectors {
namespace {

using ojson = jsonx::ordered_json;
constexpr std::string_view kKey = "connectors";

// Read-modify-write of the list, one at a time.
std::mutex list_mutex;

Result<std::string> text_field(const ojson& o, const char* key, bool required) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) {
    if (required) return fail("missing {}", key);
    return std::string();
  }
  if (!it->is_string()) return fail("{} is not a string", key);
  return it->get<std::string>();
}

Result<bool> required_bool(const ojson& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return fail("{} is missing", key);
  return it->get<bool>();
}

Result<Tool> read_tool(const ojson& o) {
  if (!o.is_object()) return fail("a tool is not an object");
  Tool t;
  t.name = TRY(text_field(o, "name", true));
  t.title = TRY(text_field(o, "title", true));
  t.about = TRY(text_field(o, "about", true));
  t.read_only = TRY(required_bool(o, "read_only"));
  if (auto it = o.find("takes"); it != o.end() && !it->is_null()) {
    if (!it->is_array()) return fail("takes is not a list");
    for (const auto& name : *it) {
      if (!name.is_string()) return fail("a parameter name is not a string");
      t.takes.push_back(name.get<std::string>());
    }
  }
  return t;
}

Result<Connector> read_connector(const ojson& o) {
  if (!o.is_object()) return fail("a connector is not an object");
  Connector c;
  c.id = TRY(text_field(o, "id", true));
  c.name = TRY(text_field(o, "name", true));
  c.url = TRY(text_field(o, "url", true));
  c.connected = TRY(required_bool(o, "connected"));
  if (auto it = o.find("tools"); it != o.end() && !it->is_null()) {
    if (!it->is_array()) return fail("tools is not a list");
    for (const auto& t : *it) c.tools.push_back(TRY(read_tool(t)));
  }
  if (auto it = o.find("perms"); it != o.end() && !it->is_null()) {
    if (!it->is_object()) return fail("perms is not an object");
    for (const auto& [tool, value] : it->items())
      if (!value.is_string()) return fail("the permission of {} is not a string", tool);
    c.perms = *it;
  }
  c.client_id = TRY(text_field(o, "client_id", false));
  return c;
}

// The stored list; nothing when the setting holds something unreadable, so
// that a change never writes an empty list over connectors it could not
// read.
std::optional<std::vector<Connector>> read_list(const storage::Storage& db) {
  auto text = db.get_string_setting(kKey);
  if (!text) return std::vector<Connector>{};
  auto v = jsonx::parse_strict_ordered(*text);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<Connector> out;
  for (const auto& e : *v) {
    auto c = read_connector(e);
    if (!c) return std::nullopt;
    out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace

ojson to_json(const Tool& t) {
  ojson o;
  o["name"] = t.name;
  o["title"] = t.title;
  o["about"] = t.about;
  o["read_only"] = t.read_only;
  o["takes"] = t.takes;
  return o;
}

ojson to_json(const Connector& c) {
  ojson tools = ojson::array();
  for (const auto& t : c.tools) tools.push_back(to_json(t));
  ojson o;
  o["id"] = c.id;
  o["name"] = c.name;
  o["url"] = c.url;
  o["connected"] = c.connected;
  o["tools"] = std::move(tools);
  o["perms"] = c.perms.is_object() ? c.perms : ojson::object();
  o["client_id"] = c.client_id;
  return o;
}

ojson to_json(const std::vector<Connector>& list) {
  ojson out = ojson::array();
  for (const auto& c : list) out.push_back(to_json(c));
  return out;
}

std::vector<Connector> list(const storage::Storage& db) {
  auto l = read_list(db);
  if (!l) vlog::info("connectors", "the saved connectors can't be read");
  return l.value_or(std::vector<Connector>{});
}

void save_list(const storage::Storage& db, const std::vector<Connector>& list) {
  try {
    db.set_string_setting(kKey, jsonx::dump(to_json(list)));
  } catch (const storage::StorageError& e) {
    vlog::info("connectors", "could not save the connectors: {}", e.what());
  }
}

std::vector<Connector> put(const storage::Storage& db, const Connector& c) {
  std::lock_guard lock(list_mutex);
  // An unreadable list is replaced: it could not be shown or used anyway.
  auto l = read_list(db).value_or(std::vector<Connector>{});
  auto it = std::find_if(l.begin(), l.end(), [&](const Connector& e) { return e.id == c.id; });
  if (it != l.end()) *it = c;
  else l.push_back(c);
  save_list(db, l);
  return l;
}

std::optional<std::vector<Connector>> update(const storage::Storage& db, std::string_view id,
                                             const std::function<void(Connector&)>& change) {
  std::lock_guard lock(list_mutex);
  auto l = read_list(db);
  if (!l) return std::nullopt;
  auto it = std::find_if(l->begin(), l->end(), [&](const Connector& e) { return e.id == id; });
  if (it == l->end()) return std::nullopt;
  change(*it);
  save_list(db, *l);
  return l;
}

std::string secrets_account(std::string_view id) { return fmt::format("connector-{}", id); }

Secrets secrets(std::string_view id) {
  auto text = keychain::get_item(secrets_account(id));
  if (!text) return {};
  auto v = jsonx::parse_strict(*text);
  if (!v || !v->is_object()) return {};
  Secrets s;
  const auto str = [&](const char* key, std::string& out) {
    auto it = v->find(key);
    if (it != v->end() && it->is_string()) out = it->get<std::string>();
    return it == v->end() || it->is_string() || it->is_null();
  };
  bool ok = str("access", s.access) && str("refresh", s.refresh) && str("token_endpoint", s.token_endpoint) &&
            str("client_id", s.client_id) && str("client_secret", s.client_secret);
  if (auto it = v->find("expires_at"); it != v->end() && !it->is_null()) {
    if (it->is_number_integer()) s.expires_at = it->get<int64_t>();
    else ok = false;
  }
  return ok ? s : Secrets{};
}

Result<void> save_secrets(std::string_view id, const Secrets& s) {
  ojson o;
  o["access"] = s.access;
  o["refresh"] = s.refresh;
  o["expires_at"] = s.expires_at;
  o["token_endpoint"] = s.token_endpoint;
  o["client_id"] = s.client_id;
  o["client_secret"] = s.client_secret;
  return keychain::set_item(secrets_account(id), jsonx::dump(o));
}

void changed(shell::App& app) { (void)app.emit("connectors-changed", nullptr); }

std::vector<Connector> set_perm(const storage::Storage& db, std::string_view id, std::string_view tool,
                                std::string_view group, std::string_view value) {
  std::lock_guard lock(list_mutex);
  auto l = read_list(db);
  if (!l) return list(db);
  if (value != "ask" && value != "allow" && value != "never") return *l;
  for (auto& c : *l) {
    if (c.id != id) continue;
    for (const auto& name : tool_names(c.tools, tool, group)) c.perms[name] = value;
  }
  save_list(db, *l);
  return *l;
}

Result<std::vector<Connector>> remove(shell::App& app, std::string_view id) {
  auto db = TRY(app.state<storage::Storage>());
  // The secret goes first: a connector must never outlive its removal in
  // the keyring even if the list cannot be saved.
  if (auto r = keychain::delete_item(secrets_account(id)); !r) vlog::info("connectors", "{}", r.error());
  std::vector<Connector> remaining;
  {
    std::lock_guard lock(list_mutex);
    auto l = read_list(*db);
    if (l) {
      std::erase_if(*l, [&](const Connector& c) { return c.id == id; });
      save_list(*db, *l);
      remaining = std::move(*l);
    } else {
      vlog::info("connectors", "the saved connectors can't be read; left as they are");
    }
  }
  changed(app);
  return remaining;
}

}  // namespace connectors
