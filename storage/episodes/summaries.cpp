// Summaries: one written account per subject, rewritten when the subject
// grows, with the marks of the embedding and relation passes, and the day
// groups of ended sessions that still wait for their day summary.
#include "core/clock.h"
#include "storage/episodes/episodes.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

namespace {

// (id, text) rows of a prepared reading; empty when it fails.
std::vector<std::pair<int64_t, std::string>> id_texts(sql::Stmt& st) {
  std::vector<std::pair<int64_t, std::string>> out;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    RowReader r{st};
    auto id = r.integer(0);
    auto text = r.text(1);
    if (r.ok) out.emplace_back(id, std::move(text));
  }
  if (rc != SQLITE_DONE) return {};
  return out;
}

}  // namespace

int64_t record_summary(const Storage& store, const NewSummary& s) {
  const int64_t now = vclock::get().now_ms();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  // A rewritten text loses its vector mark: the old vector no longer
  // describes it.
  held::run_ignoring(conn,
                     "INSERT INTO summaries (kind, ref_id, app_name, title, text, started_at, ended_at, event_count, "
                     "created_at)\n"
                     "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
                     "             ON CONFLICT(kind, ref_id) DO UPDATE SET\n"
                     "                 text = excluded.text,\n"
                     "                 ended_at = excluded.ended_at,\n"
                     "                 event_count = excluded.event_count,\n"
                     "                 created_at = excluded.created_at,\n"
                     "                 embedded_at = NULL",
                     [&](sql::Stmt& st) {
                       st.bind(1, s.kind);
                       st.bind(2, s.ref_id);
                       bind_opt(st, 3, s.app_name);
                       bind_opt(st, 4, s.title);
                       st.bind(5, s.text);
                       st.bind(6, s.started_at);
                       st.bind(7, s.ended_at);
                       st.bind(8, s.event_count);
                       st.bind(9, now);
                     });
  auto st = sql::prepare(conn, "SELECT id FROM summaries WHERE kind = ?1 AND ref_id = ?2");
  if (!st) return 0;
  st->bind(1, s.kind);
  st->bind(2, s.ref_id);
  if (st->step() != SQLITE_ROW) return 0;
  return int_col(*st, 0).value_or(0);
}

std::optional<StoredSummary> summary_by_id(const Storage& store, int64_t id) {
  // A read connection: searches side by side read their hits' summaries
  // without queuing on the lock.
  ReadConn reader(store);
  auto st = sql::prepare(reader.conn(), "SELECT kind, app_name, text, started_at, ended_at FROM summaries WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  RowReader r{*st};
  StoredSummary out{r.text(0), r.opt_text(1), r.text(2), r.integer(3), r.integer(4)};
  if (!r.ok) return std::nullopt;
  return out;
}

std::vector<std::pair<int64_t, std::string>> summaries_needing_embedding(const Storage& store, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, text FROM summaries\n"
                         "             WHERE embedded_at IS NULL AND length(trim(text)) > 20\n"
                         "             ORDER BY id LIMIT ?1");
  if (!st) return {};
  st->bind(1, limit);
  return id_texts(*st);
}

void mark_summaries_embedded(const Storage& store, const std::vector<int64_t>& ids, int64_t at) {
  auto guard = db_lock::lock(store.db());
  for (int64_t id : ids)
    held::run_ignoring(guard.conn(), "UPDATE summaries SET embedded_at = ?1 WHERE id = ?2", [&](sql::Stmt& st) {
      st.bind(1, at);
      st.bind(2, id);
    });
}

std::vector<std::pair<int64_t, std::string>> summaries_needing_edges(const Storage& store, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT s.id, s.text FROM summaries s\n"
                         "             WHERE length(trim(s.text)) > 20\n"
                         "               AND NOT EXISTS (\n"
                         "                   SELECT 1 FROM entity_edges e\n"
                         "                    WHERE e.source_kind = 'summary' AND e.source_id = CAST(s.id AS TEXT)\n"
                         "               )\n"
                         "               AND s.id NOT IN (SELECT CAST(value AS INTEGER) FROM edge_scanned)\n"
                         "             ORDER BY s.id DESC LIMIT ?1");
  if (!st) return {};
  st->bind(1, limit);
  return id_texts(*st);
}

std::vector<SessionDay> session_days_needing_summary(const Storage& store, int64_t settle_ms, int64_t limit) {
  const int64_t cutoff = vclock::get().now_ms() - settle_ms;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT date(s.ended_at / 1000, 'unixepoch', 'localtime') AS day,\n"
                         "                    s.kind,\n"
                         "                    s.source_app,\n"
                         "                    min(s.started_at),\n"
                         "                    max(s.ended_at),\n"
                         "                    count(*),\n"
                         "                    (SELECT count(*) FROM tasks t\n"
                         "                      WHERE t.source_app_name = s.source_app\n"
                         "                        AND t.created_at BETWEEN min(s.started_at) AND max(s.ended_at)) AS "
                         "produced\n"
                         "             FROM sessions s\n"
                         "             WHERE s.ended_at IS NOT NULL AND s.ended_at < ?1\n"
                         "               AND NOT EXISTS (\n"
                         "                   SELECT 1 FROM summaries m\n"
                         "                    WHERE m.kind = 'day'\n"
                         "                      AND m.ref_id = date(s.ended_at / 1000, 'unixepoch', 'localtime') || "
                         "'|' || s.kind\n"
                         "               )\n"
                         "             GROUP BY day, s.kind\n"
                         "             ORDER BY produced DESC, max(s.ended_at) DESC\n"
                         "             LIMIT ?2");
  if (!st) return {};
  st->bind(1, cutoff);
  st->bind(2, limit);
  std::vector<SessionDay> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    RowReader r{*st};
    SessionDay d{r.text(0), r.text(1), r.text(2), r.integer(3), r.integer(4), r.integer(5), r.integer(6)};
    if (r.ok) out.push_back(std::move(d));
  }
  if (rc != SQLITE_DONE) return {};
  return out;
}

}  // namespace storage
