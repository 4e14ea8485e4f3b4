// The remote-memory login in the keyring, the account answer, the copy's
// space and refusals, the user's sentences and the status record.
#include "connectors/supermemory.h"

#include <cerrno>
#include <cstdlib>

#include "platform/keychain.h"
#include "storage/remote_memory/remote_memory.h"
#include "storage/storage.h"

namespace supermemory {

std::atomic<uint8_t> CONNECTED{0};
std::atomic<bool> READING{false};

namespace {

using jsonx::json;

std::mutex g_account_lock;
std::string g_account = "supermemory-tokens";

std::string account() {
  std::lock_guard hold(g_account_lock);
  return g_account;
}

}  // namespace

void set_keyring_account(std::string name) {
  std::lock_guard hold(g_account_lock);
  g_account = std::move(name);
}

bool connected() {
  uint8_t known = CONNECTED.load(std::memory_order_acquire);
  if (known == 0) {
    auto t = load();
    known = t && !t->refresh_token.empty() ? 1 : 2;
    CONNECTED.store(known, std::memory_order_release);
  }
  return known == 1;
}

std::string to_json(const Tokens& t) {
  jsonx::ordered_json j;
  j["access_token"] = t.access_token;
  j["refresh_token"] = t.refresh_token;
  j["expires_at"] = t.expires_at;
  j["client_id"] = t.client_id;
  j["email"] = t.email;
  j["name"] = t.name;
  j["permission"] = t.permission;
  j["scope"] = t.scope;
  j["spaces"] = t.spaces;
  return jsonx::dump(j);
}

std::optional<Tokens> from_json(std::string_view text) {
  auto parsed = jsonx::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& j = *parsed;
  for (const char* k : {"access_token", "refresh_token", "client_id", "email", "name", "permission", "scope"})
    if (!j.contains(k) || !j[k].is_string()) return std::nullopt;
  if (!j.contains("expires_at") || !j["expires_at"].is_number_integer()) return std::nullopt;
  if (j["expires_at"].is_number_unsigned() && j["expires_at"].get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
  if (!j.contains("spaces") || !j["spaces"].is_array()) return std::nullopt;
  Tokens t;
  t.access_token = j["access_token"].get<std::string>();
  t.refresh_token = j["refresh_token"].get<std::string>();
  t.expires_at = j["expires_at"].get<int64_t>();
  t.client_id = j["client_id"].get<std::string>();
  t.email = j["email"].get<std::string>();
  t.name = j["name"].get<std::string>();
  t.permission = j["permission"].get<std::string>();
  t.scope = j["scope"].get<std::string>();
  for (const auto& s : j["spaces"]) {
    if (!s.is_string()) return std::nullopt;
    t.spaces.push_back(s.get<std::string>());
  }
  return t;
}

std::optional<Tokens> load() {
  auto text = keychain::get_item(account());
  if (!text) return std::nullopt;
  return from_json(*text);
}

Result<void> save(const Tokens& t) {
  TRY(keychain::set_item(account(), to_json(t)));
  CONNECTED.store(1, std::memory_order_release);
  return {};
}

void forget_login() {
  (void)keychain::delete_item(account());
  CONNECTED.store(2, std::memory_order_release);
}

void apply_who(Tokens& t, const json& account) {
  t.email = jsonx::string_member(account, "email").value_or("");
  t.name = jsonx::string_member(account, "name").value_or("");
  const json scope = account.is_object() && account.contains("scope") ? account["scope"] : json();
  t.permission = jsonx::string_member(scope, "permission").value_or("read");
  t.scope = jsonx::string_member(scope, "type").value_or("full");
  t.spaces.clear();
  if (!account.is_object() || !account.contains("assignedSpaces") || !account["assignedSpaces"].is_array()) return;
  for (const auto& e : account["assignedSpaces"]) {
    if (e.is_string()) t.spaces.push_back(e.get<std::string>());
    else if (auto ns = jsonx::string_member(e, "namespace")) t.spaces.push_back(*ns);
    else if (auto key = jsonx::string_member(e, "key")) t.spaces.push_back(*key);
  }
}

std::optional<std::string> copy_space(const Tokens& t) {
  if (t.scope.empty() || t.scope == "full") return "quillet";
  if (t.spaces.empty()) return std::nullopt;
  return t.spaces.front();
}

std::optional<std::string> copy_refused(uint16_t status, Tokens& t, const storage::Storage& db) {
  if (status == 401) return std::string(kReconnect);
  if (status != 403) return std::nullopt;
  t.permission = "read";
  if (auto saved = save(t); !saved) return saved.error();
  db.set_string_setting("supermemory_copy", "off");
  return std::string(kReadOnly);
}

std::string plain(std::string_view error) {
  if (error.starts_with("Supermemory said")) return "Supermemory didn't answer properly just now. Nimbo will try again.";
  if (error.starts_with("couldn't reach Supermemory")) return "Couldn't reach Supermemory just now. Nimbo will try again.";
  return std::string(error);
}

bool copy_on(const storage::Storage& db) { return db.get_string_setting("supermemory_copy").value_or("off") == "on"; }

jsonx::ordered_json to_json(const Status& s) {
  jsonx::ordered_json j;
  j["connected"] = s.connected;
  j["email"] = s.email;
  j["permission"] = s.permission;
  j["all_memories"] = s.all_memories;
  j["syncing"] = s.syncing;
  j["last_sync"] = jsonx::or_null(s.last_sync);
  j["trouble"] = jsonx::or_null(s.trouble);
  j["documents"] = s.documents;
  j["copy_on"] = s.copy_on;
  j["copy_items"] = s.copy_items;
  j["copy_last"] = jsonx::or_null(s.copy_last);
  return j;
}

Status status(const storage::Storage& db) {
  Status s;
  auto t = load();
  s.connected = t && !t->refresh_token.empty();
  if (t) {
    s.email = t->email.empty() ? t->name : t->email;
    s.permission = t->permission;
  }
  // Without a login nothing limits the account to some spaces.
  s.all_memories = !t || t->scope.empty() || t->scope == "full";
  s.syncing = READING.load();
  // A signed decimal, an optional "+" included; nothing else.
  if (auto last = db.get_string_setting("supermemory_last_sync");
      last && !last->empty() && last->find_first_of(" \t\n\r\f\v") == std::string::npos) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(last->c_str(), &end, 10);
    if (errno == 0 && end && *end == '\0') s.last_sync = v;
  }
  auto trouble = db.get_string_setting("supermemory_trouble").value_or("");
  if (!trouble.empty() && (s.connected || trouble == kReconnect)) s.trouble = plain(trouble);
  s.documents = storage::supermemory_doc_count(db);
  s.copy_on = s.connected && copy_on(db);
  auto [items, last] = storage::supermemory_pushed_stats(db);
  s.copy_items = items;
  s.copy_last = last;
  return s;
}

}  // namespace supermemory
