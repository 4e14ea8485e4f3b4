// The queue of ended sessions that wait to be grouped into episodes, and
// their attaching to an episode (or to none).
#include "storage/episodes/episodes.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

std::vector<SessionMoment> sessions_awaiting_episode(const Storage& store, int64_t until, int64_t since,
                                                     int64_t limit) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, title, kind, source_app, started_at, ended_at\n"
                         "                 FROM sessions\n"
                         "                 WHERE episode_id IS NULL AND ended_at IS NOT NULL\n"
                         "                   AND ended_at <= ?1 AND started_at >= ?2\n"
                         "                 ORDER BY started_at LIMIT ?3");
  if (!st) unrecoverable("failed to prepare unepisoded sessions query", st.error());
  st->bind(1, until);
  st->bind(2, since);
  st->bind(3, limit);
  std::vector<SessionMoment> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    RowReader r{*st};
    SessionMoment m;
    m.id = r.text(0);
    m.title = r.text(1);
    m.kind = r.text(2);
    m.source_app = r.text(3);
    m.started_at = r.integer(4);
    m.ended_at = r.integer(5);
    if (r.ok) out.push_back(std::move(m));
  }
  if (rc != SQLITE_DONE) unrecoverable("failed to query unepisoded sessions", st->error());
  return out;
}

int64_t sessions_awaiting_episode_count(const Storage& store, int64_t since) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT COUNT(*) FROM sessions\n"
                         "                 WHERE episode_id IS NULL AND ended_at IS NOT NULL AND started_at >= ?1");
  if (!st) return 0;
  st->bind(1, since);
  if (st->step() != SQLITE_ROW) return 0;
  return st->int64(0);
}

Result<void> attach_sessions_to_episode(const Storage& store, const std::vector<std::string>& session_ids,
                                        const std::optional<std::string>& episode_id) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  // A session left waiting would be grouped again, into a second episode.
  sql::Transaction tx(conn);
  if (!tx.began()) return fail("failed to attach sessions to their episode");
  TRY(held::attach_sessions(conn, session_ids, episode_id.value_or("discarded")));
  if (!tx.commit()) return fail("failed to attach sessions to their episode");
  return {};
}

namespace held {

Result<void> attach_sessions(sqlite3* conn, const std::vector<std::string>& session_ids, std::string_view value) {
  for (const auto& id : session_ids) {
    auto st = sql::prepare(conn, "UPDATE sessions SET episode_id = ?1 WHERE id = ?2");
    if (!st) return fail("failed to attach sessions to their episode");
    st->bind(1, value);
    st->bind(2, id);
    if (!st->run()) return fail("failed to attach sessions to their episode");
  }
  return {};
}

}  // namespace held

}  // namespace storage
