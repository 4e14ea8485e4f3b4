// Stand-ins of the cloud coding services.
#include "agents/placeholders_cloud_coding.h"

#include <array>

#include "agents/coding_jobs.h"
#include "core/json.h"
#include "core/keychain.h"
#include "core/log.h"
#include "storage/storage.h"

namespace cloud_coding {
namespace {

constexpr std::string_view kRecordKey = "coding_cloud";

// The saved record; nothing when it is there but cannot be read, so that a
// change never writes over what could not be read.
std::optional<jsonx::ordered_json> load_record(const storage::Storage& db) {
  auto text = db.get_string_setting(kRecordKey);
  if (!text) return jsonx::ordered_json::object();
  auto v = jsonx::parse_strict_ordered(*text);
  if (!v || !v->is_object()) return std::nullopt;
  return *v;
}

Result<void> save_record(const storage::Storage& db, const jsonx::ordered_json& record) {
  try {
    db.set_string_setting(kRecordKey, jsonx::dump(record));
  } catch (const storage::StorageError& e) {
    return fail("{}", e.what());
  }
  return {};
}

jsonx::ordered_json text_or_null(const jsonx::ordered_json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? *it : jsonx::ordered_json(nullptr);
}

jsonx::ordered_json repos_of(const jsonx::ordered_json& record, const char* key) {
  jsonx::ordered_json out = jsonx::ordered_json::array();
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return out;
  for (const auto& r : *it)
    if (r.is_string()) out.push_back(r);
  return out;
}

}  // namespace

// placeholder: names only, no sign-in texts yet; connected as far as the record and the keyring tell.
nlohmann::ordered_json status(const storage::Storage& db) {
  const jsonx::ordered_json record = load_record(db).value_or(jsonx::ordered_json::object());
  struct Service {
    const char* id;
    const char* name;
    bool connected;
    jsonx::ordered_json account;
    jsonx::ordered_json repos;
    jsonx::ordered_json setup;
  };
  const jsonx::ordered_json env = text_or_null(record, "codex_env");
  const std::array<Service, 4> services = {{
      {"claude-cloud", "Claude Code cloud", false, nullptr, jsonx::ordered_json::array(), nullptr},
      {"codex-cloud", "Codex cloud", env.is_string(), nullptr, jsonx::ordered_json::array(), env},
      {"copilot", "GitHub Copilot", keychain::get_item("coding-github-token").has_value(),
       text_or_null(record, "github_login"), repos_of(record, "github_repos"), nullptr},
      {"cursor", "Cursor", keychain::get_item("coding-cursor-key").has_value(), text_or_null(record, "cursor_account"),
       repos_of(record, "cursor_repos"), nullptr},
  }};
  jsonx::ordered_json out = jsonx::ordered_json::array();
  for (const auto& s : services) {
    jsonx::ordered_json o;
    o["id"] = s.id;
    o["name"] = s.name;
    o["needs"] = "";
    o["how"] = "";
    o["connected"] = s.connected;
    o["account"] = s.account;
    o["plan"] = nullptr;
    o["repos"] = s.repos;
    o["setup"] = s.setup;
    out.push_back(std::move(o));
  }
  return out;
}

// placeholder: forgets what the record and the keyring hold; no sign-in is kept in memory yet.
nlohmann::ordered_json disconnect(const storage::Storage& db, std::string_view service) {
  auto record = load_record(db);
  auto forget = [&](std::initializer_list<const char*> keys) {
    if (record)
      for (const char* k : keys) record->erase(k);
  };
  auto drop_item = [](const char* account) {
    if (auto r = keychain::delete_item(account); !r) vlog::info("coding", "{}", r.error());
  };
  if (service == "codex-cloud") {
    forget({"codex_env"});
  } else if (service == "copilot") {
    drop_item("coding-github-token");
    drop_item("coding-github-refresh");
    forget({"github_login", "github_expires_at", "github_repos"});
  } else if (service == "cursor") {
    drop_item("coding-cursor-key");
    forget({"cursor_account", "cursor_repos"});
  }
  if (record)
    if (auto saved = save_record(db, *record); !saved)
      vlog::info("coding", "could not save the cloud coding record: {}", saved.error());
  return status(db);
}

// placeholder: keeps the id in the record until cloud coding jobs read it.
Result<void> save_codex_env(const storage::Storage& db, const std::string& env_id) {
  auto record = load_record(db);
  if (!record) return fail("The saved cloud coding settings can't be read, so the environment wasn't saved.");
  (*record)["codex_env"] = env_id;
  return save_record(db, *record);
}

// placeholder: nothing is handed over; the agent hears why.
void start(shell::App&, std::string agent_id, std::string job_id, std::string, std::string, std::string) {
  coding::report_fail(agent_id, job_id, "Cloud coding isn't in this build yet.");
}

}  // namespace cloud_coding
