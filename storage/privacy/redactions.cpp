// The redaction records: one row per removed secret's kind, listed and
// grouped by kind for the privacy report.
#include "core/clock.h"
#include "storage/privacy/privacy.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

void record_redactions(const Storage& store, const std::vector<std::string>& labels, std::string_view app_name) {
  if (labels.empty()) return;
  int64_t now = vclock::get().now_ms();
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "INSERT INTO redactions (label, app_name, created_at) VALUES (?1, ?2, ?3)");
  if (!st) return;
  for (const auto& label : labels) {
    sqlite3_reset(st->raw());
    st->bind(1, label);
    st->bind(2, app_name);
    st->bind(3, now);
    (void)st->run();  // a failed row is dropped; the next label is written
  }
}

std::vector<RedactionRow> recent_redactions(const Storage& store, int64_t limit) {
  std::vector<RedactionRow> out;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT label, app_name, created_at FROM redactions ORDER BY created_at DESC LIMIT ?1");
  if (!st) return out;
  st->bind(1, limit);
  while (st->step() == SQLITE_ROW) {
    auto label = st->text(0);
    auto app = st->text(1);
    if (!label || !app || sqlite3_column_type(st->raw(), 2) != SQLITE_INTEGER) continue;
    out.push_back(RedactionRow{std::move(*label), std::move(*app), st->int64(2)});
  }
  return out;
}

std::vector<RedactionGroup> redaction_summary(const Storage& store, int64_t since) {
  std::vector<RedactionGroup> out;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT label, COUNT(*) AS n, MAX(created_at) AS last, COUNT(DISTINCT app_name) AS apps "
                         "FROM redactions WHERE created_at >= ?1 GROUP BY label ORDER BY n DESC");
  if (!st) return out;
  st->bind(1, since);
  while (st->step() == SQLITE_ROW) {
    auto label = st->text(0);
    if (!label || sqlite3_column_type(st->raw(), 2) != SQLITE_INTEGER) continue;
    out.push_back(RedactionGroup{std::move(*label), st->int64(1), st->int64(2), st->int64(3)});
  }
  return out;
}

}  // namespace storage
