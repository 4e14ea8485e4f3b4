// Episodes: the typed reads of the episodes table, writing a new episode,
// and the filtered lists the world reconciliation reads.
#include <algorithm>
#include <unordered_set>

#include "core/clock.h"
#include "core/json.h"
#include "core/uuid.h"
#include "storage/episodes/episodes.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

namespace {

constexpr int64_t kThirtyDaysMs = 2'592'000'000;

// The caller's choice of episode reading: one fixed statement each, so no
// reading takes SQL text.
enum class EpisodeQuery { newest, started_between };

std::vector<std::string> apps_of(const std::optional<std::string>& text) {
  if (!text) return {};
  auto parsed = jsonx::parse_strict(*text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& a : *parsed) {
    if (!a.is_string()) return {};
    out.push_back(a.get<std::string>());
  }
  return out;
}

// On the held connection. Throws StorageError ("failed to prepare episodes
// query" / "failed to query episodes").
std::vector<Episode> query_episodes(sqlite3* conn, EpisodeQuery query, int64_t a, int64_t b = 0, int64_t limit = 0) {
  const char* sql = query == EpisodeQuery::newest
                        ? "SELECT id, started_at, ended_at, title, activity, subject, apps, summary, meeting_id\n"
                          "                 FROM episodes WHERE 1 = 1 ORDER BY started_at DESC LIMIT ?1"
                        : "SELECT id, started_at, ended_at, title, activity, subject, apps, summary, meeting_id\n"
                          "                 FROM episodes WHERE started_at >= ?1 AND started_at < ?2 "
                          "ORDER BY started_at DESC LIMIT ?3";
  auto st = sql::prepare(conn, sql);
  if (!st) unrecoverable("failed to prepare episodes query", st.error());
  st->bind(1, a);
  if (query == EpisodeQuery::started_between) {
    st->bind(2, b);
    st->bind(3, limit);
  }
  std::vector<Episode> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    RowReader r{*st};
    Episode e;
    e.id = r.text(0);
    e.started_at = r.integer(1);
    e.ended_at = r.integer(2);
    e.title = r.text(3);
    e.activity = r.text(4);
    e.subject = r.opt_text(5);
    auto apps = r.opt_text(6);
    e.summary = r.opt_text(7);
    e.meeting_id = r.opt_text(8);
    if (!r.ok) continue;
    e.duration_minutes = e.ended_at > e.started_at ? (e.ended_at - e.started_at) / 60'000 : 0;
    e.apps = apps_of(apps);
    out.push_back(std::move(e));
  }
  if (rc != SQLITE_DONE) unrecoverable("failed to query episodes", st->error());
  return out;
}

}  // namespace

nlohmann::ordered_json episode_json(const Episode& e) {
  nlohmann::ordered_json o;
  o["id"] = e.id;
  o["started_at"] = e.started_at;
  o["ended_at"] = e.ended_at;
  o["duration_minutes"] = e.duration_minutes;
  o["title"] = e.title;
  o["activity"] = e.activity;
  o["subject"] = jsonx::or_null(e.subject);
  o["apps"] = e.apps;
  o["summary"] = jsonx::or_null(e.summary);
  o["meeting_id"] = jsonx::or_null(e.meeting_id);
  return o;
}

std::vector<Episode> newest_episodes(const Storage& store, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  return query_episodes(guard.conn(), EpisodeQuery::newest, limit);
}

std::vector<Episode> episodes_between(const Storage& store, int64_t start, int64_t end) {
  return episodes_started_between(store, start, end, 500);
}

std::vector<Episode> episodes_started_between(const Storage& store, int64_t from, int64_t to, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  return query_episodes(guard.conn(), EpisodeQuery::started_between, from, to, limit);
}

namespace {

// On a held connection: the episode's row under the id.
Result<void> insert_episode_row(sqlite3* conn, const std::string& id, const NewEpisode& episode) {
  const std::string apps = jsonx::dump(nlohmann::json(episode.apps));
  auto st = sql::prepare(conn,
                         "INSERT INTO episodes\n"
                         "             (id, started_at, ended_at, title, activity, subject, apps, summary, meeting_id, "
                         "created_at)\n"
                         "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  st->bind(2, episode.started_at);
  st->bind(3, episode.ended_at);
  st->bind(4, episode.title);
  st->bind(5, episode.activity);
  bind_opt(*st, 6, episode.subject);
  st->bind(7, apps);
  bind_opt(*st, 8, episode.summary);
  bind_opt(*st, 9, episode.meeting_id);
  st->bind(10, vclock::get().now_ms());
  return st->run();
}

}  // namespace

Result<std::string> insert_episode(const Storage& store, const NewEpisode& episode,
                                   const std::vector<std::string>& session_ids) {
  std::string id = uuid::v4();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  sql::Transaction tx(conn);
  if (!tx.began()) return fail("failed to insert episode");
  if (!insert_episode_row(conn, id, episode)) return fail("failed to insert episode");
  TRY(held::attach_sessions(conn, session_ids, id));
  if (!tx.commit()) return fail("failed to insert episode");
  return id;
}

std::vector<std::pair<std::string, std::string>> episode_texts(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, title || ' ' || COALESCE(subject, '') || ' ' || COALESCE(summary, '') FROM episodes");
  if (!st) return {};
  std::vector<std::pair<std::string, std::string>> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto id = text_col(*st, 0);
    auto text = text_col(*st, 1);
    if (id && text) out.emplace_back(std::move(*id), std::move(*text));
  }
  if (rc != SQLITE_DONE) return {};
  return out;
}

std::vector<SessionTurn> get_episode_turns(const Storage& store, std::string_view episode_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT t.speaker, t.text, t.created_at, t.sources\n"
                         "                 FROM session_turns t\n"
                         "                 JOIN sessions s ON s.id = t.session_id\n"
                         "                 WHERE s.episode_id = ?1\n"
                         "                 ORDER BY s.started_at ASC, t.turn_index ASC");
  if (!st) unrecoverable("failed to prepare episode turns query", st.error());
  st->bind(1, episode_id);
  std::vector<SessionTurn> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    RowReader r{*st};
    SessionTurn t{r.text(0), r.text(1), r.integer(2), {}};
    auto sources = r.opt_text(3);
    if (!r.ok) continue;
    if (sources) t.sources = parse_answer_sources(*sources);
    out.push_back(std::move(t));
  }
  if (rc != SQLITE_DONE) unrecoverable("failed to query episode turns", st->error());
  return out;
}

std::optional<EpisodeForExport> episode_for_export(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT title, activity, subject, summary FROM episodes WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  RowReader r{*st};
  EpisodeForExport e{r.text(0), r.text(1), r.opt_text(2), r.opt_text(3)};
  if (!r.ok) return std::nullopt;
  return e;
}

std::vector<Episode> episodes_with_ids(std::vector<Episode> episodes, const std::vector<std::string>& ids) {
  std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  std::erase_if(episodes, [&](const Episode& e) { return !wanted.contains(e.id); });
  return episodes;
}

std::vector<Episode> undigested_episodes(const Storage& store, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  auto ids = held::column_texts(guard.conn(),
                                "SELECT e.id FROM episodes e\n"
                                "                 LEFT JOIN world_digested d ON d.source_kind = 'episode' AND "
                                "d.source_id = e.id\n"
                                "                 WHERE d.source_id IS NULL AND e.activity != 'leisure' AND e.summary "
                                "IS NOT NULL\n"
                                "                 ORDER BY e.started_at DESC LIMIT ?1",
                                [&](sql::Stmt& st) { st.bind(1, limit); });
  // Only the 500 newest are looked at: an older undigested one waits.
  return episodes_with_ids(query_episodes(guard.conn(), EpisodeQuery::newest, 500), ids);
}

std::vector<Episode> episodes_without_workstream(const Storage& store, int64_t limit) {
  const int64_t cutoff = vclock::get().now_ms() - kThirtyDaysMs;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT e.id FROM episodes e\n"
                         "                 LEFT JOIN memory_edges m ON m.dst_kind = 'episode' AND m.dst_id = e.id AND "
                         "m.src_kind = 'workstream'\n"
                         "                 WHERE m.id IS NULL AND e.activity IN ('work', 'meeting') AND e.ended_at >= "
                         "?2\n"
                         "                 ORDER BY e.started_at LIMIT ?1");
  if (!st) return {};
  st->bind(1, limit);
  st->bind(2, cutoff);
  std::vector<std::string> ids;
  while (st->step() == SQLITE_ROW)
    if (auto id = text_col(*st, 0)) ids.push_back(std::move(*id));
  return episodes_with_ids(query_episodes(guard.conn(), EpisodeQuery::newest, 1000), ids);
}

}  // namespace storage

namespace storage::held {

Result<std::vector<std::pair<std::string, int64_t>>> episodes_of_meeting(sqlite3* conn, std::string_view meeting_id) {
  auto st = sql::prepare(conn, "SELECT title, started_at FROM episodes WHERE meeting_id = ?1 ORDER BY started_at");
  if (!st) return fail(st.error());
  st->bind(1, meeting_id);
  std::vector<std::pair<std::string, int64_t>> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    RowReader r{*st};
    auto title = r.text(0);
    auto at = r.integer(1);
    if (r.ok) out.emplace_back(std::move(title), at);
  }
  if (rc != SQLITE_DONE) return fail(st->error());
  return out;
}

}  // namespace storage::held
