// Job-row operations beside the queue's own: putting a job back untouched
// for later, queueing events for embedding in one go, and the re-embedding
// queue a start fills in slices.
#include "storage/jobs/jobs.h"

#include <algorithm>
#include <limits>

#include "core/clock.h"
#include "core/db_lock_turn.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {
[[noreturn]] void throw_error(std::string_view what, const std::string& detail) {
  throw StorageError(fmt::format("{}: {}", what, detail));
}
}  // namespace

void defer_job(const Storage& store, int64_t id, int64_t run_after) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "UPDATE jobs SET status = 'queued', run_after = ?2, updated_at = ?3 WHERE id = ?1");
  if (!st) throw_error("failed to put a job back", st.error());
  st->bind(1, id);
  st->bind(2, run_after);
  st->bind(3, vclock::get().now_ms());
  if (auto r = st->run(); !r) throw_error("failed to put a job back", r.error());
}

uint64_t enqueue_embed_for_all_events(const Storage& store, int64_t now) {
  auto guard = db_lock::lock(store.db());
  // The payload text is the canonical {"event_id":N}; the queued payloads
  // are read once into a set by the engine, so this stays one pass over
  // the events however many there are.
  auto st = sql::prepare(guard.conn(),
                         "INSERT INTO jobs (kind, payload, status, attempts, run_after, priority, created_at, updated_at) "
                         "SELECT 'embed_event', '{\"event_id\":' || id || '}', 'queued', 0, ?1, 0, ?1, ?1 "
                         "FROM events WHERE '{\"event_id\":' || id || '}' NOT IN "
                         "(SELECT payload FROM jobs WHERE kind = 'embed_event' AND status = 'queued') ORDER BY id");
  if (!st) throw_error("failed to enqueue job", st.error());
  st->bind(1, now);
  if (auto r = st->run(); !r) throw_error("failed to enqueue job", r.error());
  return static_cast<uint64_t>(sqlite3_changes64(guard.conn()));
}

uint64_t enqueue_embed_for_events(const Storage& store, const std::vector<int64_t>& event_ids, int64_t now) {
  if (event_ids.empty()) return 0;
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  if (auto r = sql::exec(conn, "BEGIN IMMEDIATE"); !r) throw_error("failed to enqueue job", r.error());
  auto abandon = [&](const std::string& error) {
    (void)sql::exec(conn, "ROLLBACK");
    throw_error("failed to enqueue job", error);
  };
  uint64_t queued = 0;
  {
    auto st = sql::prepare(conn,
                           "INSERT INTO jobs (kind, payload, status, attempts, run_after, priority, created_at, "
                           "updated_at) SELECT 'embed_event', ?1, 'queued', 0, ?2, 0, ?2, ?2 WHERE NOT EXISTS "
                           "(SELECT 1 FROM jobs WHERE kind = 'embed_event' AND payload = ?1 AND status = 'queued')");
    if (!st) abandon(st.error());
    st->bind(2, now);
    for (int64_t id : event_ids) {
      sqlite3_reset(st->raw());
      st->bind(1, embed_event_payload(id));
      if (auto r = st->run(); !r) abandon(r.error());
      queued += static_cast<uint64_t>(sqlite3_changes64(conn));
    }
  }
  if (auto r = sql::exec(conn, "COMMIT"); !r) abandon(r.error());
  return queued;
}

}  // namespace storage

namespace storage {
uint64_t hold_queued_jobs_of_kind(const Storage& store, std::string_view kind, int64_t until) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "UPDATE jobs SET run_after = ?2 WHERE status = 'queued' AND kind = ?1 AND run_after < ?2");
  if (!st) throw_error("failed to hold jobs", st.error());
  st->bind(1, kind);
  st->bind(2, until);
  if (auto r = st->run(); !r) throw_error("failed to hold jobs", r.error());
  return static_cast<uint64_t>(sqlite3_changes64(guard.conn()));
}

namespace {

// The events queued for embedding again after the marks are cleared go in
// slices of this many, each a transaction and a hold of its own. The
// setting keeps the start of their window (empty when nothing is left to
// queue) from before the first mark is cleared until the last slice: a
// start after one cut short queues the same window, skipping what waits.
constexpr const char* kQueueSinceKey = "embedding_queue_since";
constexpr size_t kQueueSlice = 2'000;

}  // namespace

bool embedding_queue_pending(const Storage& store) {
  auto v = store.get_string_setting(kQueueSinceKey);
  return v && !v->empty();
}

bool plan_embedding_queue(const Storage& store, int64_t since) {
  if (embedding_queue_pending(store)) return true;
  store.set_int_setting(kQueueSinceKey, since);
  return false;
}

void drop_embedding_queue(const Storage& store) { store.set_string_setting(kQueueSinceKey, ""); }

uint64_t queue_planned_embedding(const Storage& store, int64_t limit, int64_t now, const std::function<bool()>& go_on) {
  if (!embedding_queue_pending(store)) return 0;
  // A value that does not read as a time leaves every event in the window.
  const int64_t since = store.get_int_setting(kQueueSinceKey, std::numeric_limits<int64_t>::min());
  std::vector<int64_t> ids;
  {
    // Read beside the lock: at a million events the week alone is tens of
    // thousands of rows.
    ReadConn reader(store);
    auto st = sql::prepare(reader.conn(),
                           "SELECT id FROM events WHERE ts_utc >= ?1 AND embedded_at IS NULL ORDER BY ts_utc DESC "
                           "LIMIT ?2");
    if (!st) throw_error("failed to enqueue job", st.error());
    st->bind(1, since);
    st->bind(2, limit);
    while (st->step() == SQLITE_ROW) ids.push_back(st->int64(0));
  }
  uint64_t queued = 0;
  for (size_t from = 0; from < ids.size(); from += kQueueSlice) {
    if (from > 0) {
      if (go_on && !go_on()) return queued;
      db_lock::make_way(store.db());
    }
    const size_t to = std::min(ids.size(), from + kQueueSlice);
    queued += enqueue_embed_for_events(store, std::vector<int64_t>(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                                                   ids.begin() + static_cast<std::ptrdiff_t>(to)),
                                       now);
  }
  drop_embedding_queue(store);
  return queued;
}

}  // namespace storage
