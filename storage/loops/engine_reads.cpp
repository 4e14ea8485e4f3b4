// Reads the loop engine needs from stores that have no reading of their own.
#include <sqlite3.h>

#include "storage/loops/loops.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

void set_task_deadline_ts(const Storage& store, const std::vector<std::pair<std::string, int64_t>>& changes) {
  if (changes.empty()) return;
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  if (auto r = sql::exec(conn, "SAVEPOINT deadline_times"); !r)
    throw StorageError("failed to set task deadlines: " + r.error());
  auto undo = [&](const std::string& error) {
    (void)sql::exec(conn, "ROLLBACK TO deadline_times; RELEASE deadline_times");
    throw StorageError("failed to set task deadlines: " + error);
  };
  auto st = sql::prepare(conn, "UPDATE tasks SET deadline_ts = ?2 WHERE id = ?1");
  if (!st) undo(st.error());
  for (const auto& [id, ts] : changes) {
    sqlite3_reset(st->raw());
    st->bind(1, id);
    st->bind(2, ts);
    if (auto r = st->run(); !r) undo(r.error());
  }
  if (auto r = sql::exec(conn, "RELEASE deadline_times"); !r) undo(r.error());
}

}  // namespace storage
