// The egress log's rows: what left the machine, for where, and its body.
#include "storage/egress/egress.h"
#include "core/clock.h"
#include "core/egress.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

namespace {

std::string without_relay_suffix(std::string destination) {
  static constexpr std::string_view kSuffix = ", via our relay";
  while (destination.ends_with(kSuffix)) destination.resize(destination.size() - kSuffix.size());
  return destination;
}

}  // namespace

void insert_egress(const Storage& store, const egress::Pending& r) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "INSERT INTO egress_log (at, purpose, label, destination, kind, chars, seconds, body) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!st) return;  // a lost row is dropped without a report
  st->bind(1, r.at);
  st->bind(2, r.purpose);
  st->bind(3, r.label);
  st->bind(4, r.destination);
  st->bind(5, r.kind);
  st->bind(6, r.chars);
  sqlite3_bind_double(st->raw(), 7, r.seconds);
  st->bind(8, r.body);
  (void)st->run();
}

std::vector<EgressRow> list_egress(const Storage& store, int64_t limit) {
  std::vector<EgressRow> out;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, at, purpose, label, destination, kind, chars, seconds FROM egress_log "
                         "ORDER BY at DESC, id DESC LIMIT ?1");
  if (!st) return out;
  st->bind(1, limit);
  while (st->step() == SQLITE_ROW) {
    auto* raw = st->raw();
    auto purpose = st->text(2);
    auto destination = st->text(4);
    auto kind = st->text(5);
    bool numbers = sqlite3_column_type(raw, 0) == SQLITE_INTEGER && sqlite3_column_type(raw, 1) == SQLITE_INTEGER &&
                   sqlite3_column_type(raw, 6) == SQLITE_INTEGER &&
                   (sqlite3_column_type(raw, 7) == SQLITE_FLOAT || sqlite3_column_type(raw, 7) == SQLITE_INTEGER);
    if (!purpose || !destination || !kind || !numbers) continue;
    EgressRow row;
    row.id = st->int64(0);
    row.at = st->int64(1);
    // Rows are shown with the current wording of their purpose's label.
    row.label = egress::purpose_label(*purpose);
    row.purpose = std::move(*purpose);
    row.destination = without_relay_suffix(std::move(*destination));
    row.kind = std::move(*kind);
    row.chars = st->int64(6);
    row.seconds = sqlite3_column_double(raw, 7);
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<std::string> egress_body(const Storage& store, int64_t id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT body FROM egress_log WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return st->text(0);
}

EgressTotals egress_since(const Storage& store, int64_t since_ms) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT COUNT(*), COALESCE(SUM(chars), 0), COALESCE(SUM(seconds), 0) FROM egress_log "
                         "WHERE at >= ?1");
  if (!st) return {};
  st->bind(1, since_ms);
  if (st->step() != SQLITE_ROW) return {};
  return EgressTotals{st->int64(0), st->int64(1), sqlite3_column_double(st->raw(), 2)};
}

int64_t sweep_egress(const Storage& store, int64_t cutoff_ms) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "DELETE FROM egress_log WHERE at < ?1");
  if (!st) return 0;
  st->bind(1, cutoff_ms);
  if (!st->run()) return 0;
  return sqlite3_changes(guard.conn());
}

}  // namespace storage
