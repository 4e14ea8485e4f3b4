// Deleting events: by age when the user keeps a retention period, and by id
// for the privacy sweep. Compressed text is put back first, so the delete
// trigger hands the full-text index the words it holds for the event.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/clock.h"
#include "storage/events/events.h"
#include "storage/events/rows.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {

constexpr size_t kDeleteChunk = 500;

// Rolls back to the savepoint unless released: a purge is all or nothing.
class Savepoint {
 public:
  explicit Savepoint(sqlite3* conn) : conn_(conn) {
    if (auto r = sql::exec(conn_, "SAVEPOINT purge"); !r) unrecoverable("failed to purge events", r.error());
  }
  ~Savepoint() {
    if (!done_) (void)sql::exec(conn_, "ROLLBACK TO purge; RELEASE purge");
  }
  void release() {
    if (auto r = sql::exec(conn_, "RELEASE purge"); !r) unrecoverable("failed to purge events", r.error());
    done_ = true;
  }

 private:
  sqlite3* conn_;
  bool done_ = false;
};

// Deletes one chunk of ids; the rows it removed, or nothing when it failed.
std::optional<uint64_t> delete_chunk(sqlite3* conn, std::span<const int64_t> ids) {
  std::string statement = fmt::format("DELETE FROM events WHERE id IN ({})", id_list(ids));
  if (!sql::exec(conn, statement.c_str())) return std::nullopt;
  return static_cast<uint64_t>(sqlite3_changes64(conn));
}

}  // namespace

int64_t retention_age_ms(const Storage& store) {
  constexpr int64_t kDayMs = 86'400'000;
  const int64_t days = std::max<int64_t>(store.get_int_setting("retention_days", 14), 1);
  return days > std::numeric_limits<int64_t>::max() / kDayMs ? std::numeric_limits<int64_t>::max() : days * kDayMs;
}

std::vector<int64_t> purge_events_older_than(const Storage& store, int64_t older_than) {
  int64_t cutoff = vclock::get().now_ms() - older_than;
  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  // Events a loop or a mail item still names stay: deleting one would fail
  // the whole statement and keep every old event forever.
  std::vector<int64_t> ids;
  {
    auto st = sql::prepare(guard.conn(),
                           "SELECT id FROM events e WHERE e.ts_utc < ?1 "
                           "AND NOT EXISTS (SELECT 1 FROM tasks t WHERE t.source_event_id = e.id) "
                           "AND NOT EXISTS (SELECT 1 FROM mail_items m WHERE m.source_event_id = e.id)");
    if (!st) unrecoverable("failed to prepare purge-candidates query", st.error());
    st->bind(1, cutoff);
    int rc;
    while ((rc = st->step()) == SQLITE_ROW)
      if (auto id = int_col(*st, 0)) ids.push_back(*id);
    if (rc != SQLITE_DONE) unrecoverable("failed to run purge-candidates query", st->error());
  }
  if (ids.empty()) return ids;

  Savepoint sp(guard.conn());
  if (auto r = held::delete_events_by_ids(guard.conn(), ids, dictionary); !r)
    unrecoverable("failed to purge events", r.error());
  sp.release();
  return ids;
}

uint64_t delete_events_by_ids(const Storage& store, const std::vector<int64_t>& ids) {
  if (ids.empty()) return 0;
  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  restore_event_content(guard.conn(), ids, dictionary);
  uint64_t total = 0;
  for (size_t at = 0; at < ids.size(); at += kDeleteChunk) {
    auto chunk = std::span<const int64_t>(ids).subspan(at, std::min(kDeleteChunk, ids.size() - at));
    total += delete_chunk(guard.conn(), chunk).value_or(0);
  }
  return total;
}

}  // namespace storage

namespace storage::held {

Result<uint64_t> delete_events_by_ids(sqlite3* conn, std::span<const int64_t> ids,
                                      std::optional<std::string_view> dictionary) {
  restore_event_content(conn, ids, dictionary);
  uint64_t total = 0;
  for (size_t at = 0; at < ids.size(); at += kDeleteChunk) {
    auto deleted = delete_chunk(conn, ids.subspan(at, std::min(kDeleteChunk, ids.size() - at)));
    if (!deleted) return fail(sql::errmsg(conn));
    total += *deleted;
  }
  return total;
}

}  // namespace storage::held
