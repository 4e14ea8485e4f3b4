// Store side of the one-time never-read sweep: emptying events that other
// rows still name.
#include <fmt/format.h>

#include "storage/events/events.h"
#include "storage/events/rows.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

std::vector<int64_t> events_still_named(const Storage& store, const std::vector<int64_t>& ids) {
  std::vector<int64_t> named;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT EXISTS (SELECT 1 FROM tasks WHERE source_event_id = ?1) "
                         "OR EXISTS (SELECT 1 FROM mail_items WHERE source_event_id = ?1)");
  if (!st) return named;
  for (int64_t id : ids) {
    sqlite3_reset(st->raw());
    st->bind(1, id);
    if (st->step() == SQLITE_ROW && st->int64(0) != 0) named.push_back(id);
  }
  return named;
}

uint64_t blank_events(const Storage& store, const std::vector<int64_t>& ids) {
  if (ids.empty()) return 0;
  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  const auto die = [&](std::string_view what) {
    throw StorageError(fmt::format("failed to empty sensitive events: {}: {}", what, sql::errmsg(conn)));
  };
  if (!sql::exec(conn, "SAVEPOINT blank_events")) die("savepoint");
  // Compressed rows get their text back first, so the full-text update
  // removes exactly the words the index holds for them.
  restore_event_content(conn, ids, dictionary);
  auto st = sql::prepare(conn,
                         "UPDATE events SET content = '', window_title = NULL, content_hash = '', char_count = 0 "
                         "WHERE id = ?1");
  if (!st) {
    (void)sql::exec(conn, "ROLLBACK TO blank_events; RELEASE blank_events");
    die("prepare");
  }
  uint64_t blanked = 0;
  for (int64_t id : ids) {
    sqlite3_reset(st->raw());
    st->bind(1, id);
    if (st->step() != SQLITE_DONE) {
      (void)sql::exec(conn, "ROLLBACK TO blank_events; RELEASE blank_events");
      die("update");
    }
    blanked += static_cast<uint64_t>(sqlite3_changes64(conn));
  }
  if (!sql::exec(conn, "RELEASE blank_events")) die("release");
  return blanked;
}

}  // namespace storage
