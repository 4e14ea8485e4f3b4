// Settings rows with their in-memory cache.
#include <fmt/format.h>

#include "core/text.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

std::optional<int64_t> parse_setting_int(std::string_view value) { return text::parse_i64(value); }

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

}  // namespace storage
