// Settings rows with their in-memory cache, the excluded-apps lists and the
// user's standing instructions.
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {

using json = nlohmann::json;

[[noreturn]] void unrecoverable(std::string_view message, std::string_view error) {
  throw StorageError(fmt::format("{}: {}", message, error));
}

}  // namespace

std::optional<int64_t> parse_setting_int(std::string_view text) {
  // from_chars takes a minus sign but not a plus sign; digits must follow.
  std::string_view body = text;
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  size_t digits_at = !text.empty() && text[0] == '-' ? 1 : 0;
  if (body.size() <= digits_at) return std::nullopt;
  for (char c : body.substr(digits_at))
    if (c < '0' || c > '9') return std::nullopt;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
  return v;
}

std::optional<std::string> Storage::get_string_setting(std::string_view key) const {
  {
    std::lock_guard lock(in_->settings_mutex);
    if (auto it = in_->settings.find(key); it != in_->settings.end()) return it->second;
  }
  std::optional<std::string> value;
  {
    auto guard = db_lock::lock(in_->db);
    auto stmt = sql::prepare(guard.conn(), "SELECT value FROM settings WHERE key = ?1");
    if (!stmt) return std::nullopt;
    stmt->bind(1, key);
    int rc = stmt->step();
    if (rc == SQLITE_ROW) {
      value = stmt->text(0);
      // A value that is not text (not UTF-8, or NULL smuggled past the
      // schema) is an unreadable row: it reads as absent.
      if (value && !text::is_valid_utf8(*value)) value.reset();
    } else if (rc != SQLITE_DONE) {
      // An engine error reads as absent but is not remembered: a passing
      // fault must not hide the stored value for the rest of the run.
      return std::nullopt;
    }
  }
  std::lock_guard lock(in_->settings_mutex);
  // A write that landed meanwhile already put the newer value in the cache;
  // only fill an empty slot.
  auto [it, inserted] = in_->settings.try_emplace(std::string(key), value);
  return it->second;
}

int64_t Storage::get_int_setting(std::string_view key, int64_t fallback) const {
  auto v = get_string_setting(key);
  if (!v) return fallback;
  return parse_setting_int(*v).value_or(fallback);
}

bool Storage::get_bool_setting(std::string_view key, bool fallback) const {
  auto v = get_string_setting(key);
  if (!v) return fallback;
  return *v == "true";
}

void Storage::set_string_setting(std::string_view key, std::string_view value) const {
  {
    auto guard = db_lock::lock(in_->db);
    auto stmt = sql::prepare(guard.conn(),
                             "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
                             "             ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!stmt) unrecoverable("failed to write setting", stmt.error());
    stmt->bind(1, key);
    stmt->bind(2, value);
    if (auto r = stmt->run(); !r) unrecoverable("failed to write setting", r.error());
  }
  std::lock_guard lock(in_->settings_mutex);
  in_->settings.insert_or_assign(std::string(key), std::optional<std::string>(std::string(value)));
}

void Storage::set_int_setting(std::string_view key, int64_t value) const {
  set_string_setting(key, fmt::format("{}", value));
}

void Storage::set_bool_setting(std::string_view key, bool value) const {
  set_string_setting(key, value ? "true" : "false");
}

std::vector<std::string> Storage::excluded_apps() const {
  std::vector<std::string> out;
  std::string stored = get_string_setting("excluded_apps").value_or("[]");
  json j = json::parse(stored, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& v : j) {
    if (!v.is_string()) return {};
    out.push_back(clean_app_name(v.get<std::string>()));
  }
  return out;
}

void Storage::set_excluded_apps(const std::vector<std::string>& apps) const {
  json j = json::array();
  for (const auto& a : apps) {
    auto t = text::trim(a);
    if (!t.empty()) j.push_back(std::move(t));
  }
  set_string_setting("excluded_apps", j.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::map<std::string, int64_t> Storage::excluded_since() const {
  std::map<std::string, int64_t> out;
  std::string stored = get_string_setting("excluded_apps_since").value_or("{}");
  json j = json::parse(stored, nullptr, false);
  if (!j.is_object()) return out;
  for (const auto& [name, v] : j.items()) {
    if (!v.is_number_integer()) return {};
    out[name] = v.get<int64_t>();
  }
  return out;
}

void Storage::set_excluded_since(const std::map<std::string, int64_t>& since) const {
  json j = json::object();
  for (const auto& [name, at] : since) j[name] = at;
  set_string_setting("excluded_apps_since", j.dump(-1, ' ', false, json::error_handler_t::replace));
}

Instruction Storage::add_instruction(std::string_view kind, std::string_view text) const {
  Instruction ins{uuid::v4(), std::string(kind), std::string(text), vclock::get().now_ms()};
  if (ins.created_at < 0) throw StorageError("system clock before UNIX epoch");
  auto guard = db_lock::lock(in_->db);
  auto stmt = sql::prepare(guard.conn(),
                           "INSERT INTO user_instructions (id, kind, text, active, created_at)\n"
                           "             VALUES (?1, ?2, ?3, 1, ?4)");
  if (!stmt) unrecoverable("failed to insert instruction", stmt.error());
  stmt->bind(1, ins.id);
  stmt->bind(2, ins.kind);
  stmt->bind(3, ins.text);
  stmt->bind(4, ins.created_at);
  if (auto r = stmt->run(); !r) unrecoverable("failed to insert instruction", r.error());
  return ins;
}

std::vector<Instruction> Storage::list_instructions(std::string_view kind) const {
  auto guard = db_lock::lock(in_->db);
  auto stmt = sql::prepare(guard.conn(),
                           "SELECT id, kind, text, created_at FROM user_instructions\n"
                           "             WHERE kind = ?1 AND active = 1 ORDER BY created_at ASC");
  if (!stmt) unrecoverable("failed to prepare instructions query", stmt.error());
  stmt->bind(1, kind);
  std::vector<Instruction> out;
  int rc;
  while ((rc = stmt->step()) == SQLITE_ROW) {
    auto id = stmt->text(0);
    auto k = stmt->text(1);
    auto t = stmt->text(2);
    if (!id || !k || !t || sqlite3_column_type(stmt->raw(), 3) != SQLITE_INTEGER) continue;  // unreadable row
    out.push_back({*id, *k, *t, stmt->int64(3)});
  }
  if (rc != SQLITE_DONE) unrecoverable("failed to query instructions", stmt->error());
  return out;
}

void Storage::remove_instruction(std::string_view id) const {
  auto guard = db_lock::lock(in_->db);
  auto stmt = sql::prepare(guard.conn(), "DELETE FROM user_instructions WHERE id = ?1");
  if (!stmt) unrecoverable("failed to delete instruction", stmt.error());
  stmt->bind(1, id);
  if (auto r = stmt->run(); !r) unrecoverable("failed to delete instruction", r.error());
}

}  // namespace storage
