// The sessions table: one row per stretch of one kind of activity (a chat
// with Nimbo, a spoken conversation, a stretch of observed work), and the
// chat list read from it.
#include <functional>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/events/events.h"
#include "storage/sessions/sessions.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

namespace {

// The first column of the first row as text; none when there is no row or
// the read fails.
std::optional<std::string> first_text(const Storage& store, std::string_view text,
                                      const std::function<void(sql::Stmt&)>& bind) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), text);
  if (!st) return std::nullopt;
  bind(*st);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return text_col(*st, 0);
}

}  // namespace

// A failed write of a session is logged and the caller goes on without it
// (none here): a chat, a spoken conversation or the capture loop keeps
// working when its session row could not be written, where an error
// thrown from here would end them.
std::optional<std::string> open_session(const Storage& store, std::string_view source_app, std::string_view kind,
                                                 int64_t started_at) {
  std::string id = uuid::v4();
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, NULL, 'assisted')");
  if (!st) {
    vlog::info("sessions", "could not open a session: {}", st.error());
    return std::nullopt;
  }
  st->bind(1, id);
  st->bind(2, fmt::format("{} session", source_app));
  st->bind(3, kind);
  st->bind(4, source_app);
  st->bind(5, started_at);
  if (auto r = st->run(); !r) {
    vlog::info("sessions", "could not open a session: {}", r.error());
    return std::nullopt;
  }
  return id;
}

Result<bool> session_exists(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT EXISTS(SELECT 1 FROM sessions WHERE id = ?1)");
  if (!st) return fail("could not read the sessions: {}", st.error());
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return fail("could not read the sessions: {}", st->error());
  return st->int64(0) != 0;
}

// Logged and dropped, as a failed open is: the session keeps its last end.
void close_session(const Storage& store, std::string_view id, int64_t ended_at) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "UPDATE sessions SET ended_at = ?1 WHERE id = ?2");
  if (!st) return vlog::info("sessions", "could not close a session: {}", st.error());
  st->bind(1, ended_at);
  st->bind(2, id);
  if (auto r = st->run(); !r) vlog::info("sessions", "could not close a session: {}", r.error());
}

// Logged and dropped: the session keeps its old title.
void update_session_title(const Storage& store, std::string_view id, std::string_view title) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "UPDATE sessions SET title = ?1 WHERE id = ?2");
  if (!st) return vlog::info("sessions", "could not rename a session: {}", st.error());
  st->bind(1, title);
  st->bind(2, id);
  if (auto r = st->run(); !r) vlog::info("sessions", "could not rename a session: {}", r.error());
}

void touch_session_app(const Storage& store, std::string_view id, std::string_view source_app) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "UPDATE sessions SET source_app = ?1 WHERE id = ?2");
  if (!st) throw StorageError("failed to update session source_app: " + st.error());
  st->bind(1, source_app);
  st->bind(2, id);
  if (auto r = st->run(); !r) throw StorageError("failed to update session source_app: " + r.error());
}

std::vector<SessionRow> list_sessions(const Storage& store, int64_t limit) {
  // One now for every open session of the listing.
  const int64_t now = vclock::get().now_ms();
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, title, kind, source_app, started_at, ended_at, status\n"
                         "                 FROM sessions ORDER BY started_at DESC LIMIT ?1");
  if (!st) unrecoverable("failed to prepare sessions query", st.error());
  st->bind(1, limit);
  std::vector<SessionRow> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    RowReader r{*st};
    SessionRow row;
    row.id = r.text(0);
    row.title = r.text(1);
    row.kind = r.text(2);
    row.source_app = r.text(3);
    row.started_at = r.integer(4);
    const int64_t end = r.opt_integer(5).value_or(now);
    row.status = r.text(6);
    if (!r.ok) continue;
    row.duration_minutes = end > row.started_at ? (end - row.started_at) / 60'000 : 0;
    out.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) unrecoverable("failed to query sessions", st->error());
  return out;
}

std::optional<std::string> newest_session_titled(const Storage& store, std::string_view title) {
  return first_text(store,
                    "SELECT s.id FROM sessions s WHERE s.kind = 'chat' AND s.title = ?1\n"
                    "             AND EXISTS(SELECT 1 FROM session_turns t WHERE t.session_id = s.id)\n"
                    "             ORDER BY s.started_at DESC LIMIT 1",
                    [&](sql::Stmt& st) { st.bind(1, title); });
}

std::optional<std::string> get_open_session_id(const Storage& store) {
  return first_text(store, "SELECT id FROM sessions WHERE ended_at IS NULL ORDER BY started_at DESC LIMIT 1",
                    [](sql::Stmt&) {});
}

std::optional<std::string> get_most_recent_session_id_for_app(const Storage& store, std::string_view source_app) {
  return first_text(store, "SELECT id FROM sessions WHERE source_app = ?1 ORDER BY started_at DESC LIMIT 1",
                    [&](sql::Stmt& st) { st.bind(1, source_app); });
}

bool session_has_turns(const Storage& store, std::string_view session_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT EXISTS(SELECT 1 FROM sessions s JOIN session_turns t ON t.session_id = s.id "
                         "WHERE s.id = ?1 AND s.kind = 'chat')");
  if (!st) return false;
  st->bind(1, session_id);
  return st->step() == SQLITE_ROW && st->int64(0) >= 1;
}

std::vector<std::string> get_session_content_sample(const Storage& store, int64_t from, int64_t to) {
  // The dictionary is read in a hold of its own, before the events.
  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT content, content_z FROM events "
                         "WHERE ts_utc BETWEEN ?1 AND ?2 "
                         "ORDER BY ts_utc LIMIT 5");
  if (!st) throw StorageError("failed to prepare session content sample query: " + st.error());
  st->bind(1, from);
  st->bind(2, to);
  std::vector<std::string> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto content = text_col(*st, 0);
    if (!content) continue;
    out.push_back(text::first_chars(inflate_event_content(std::move(*content), blob_col(*st, 1), dictionary), 1500));
  }
  if (rc != SQLITE_DONE) throw StorageError("failed to query session content sample: " + st->error());
  return out;
}

std::vector<ChatSummary> list_chats(const Storage& store, int64_t limit) {
  std::vector<ChatSummary> out;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT s.id, s.title, s.started_at, COALESCE(s.ended_at, s.started_at) "
                         "FROM sessions s "
                         "WHERE s.kind = 'chat' AND EXISTS (SELECT 1 FROM session_turns t WHERE t.session_id = s.id) "
                         "ORDER BY COALESCE(s.ended_at, s.started_at) DESC "
                         "LIMIT ?1");
  if (!st) return out;
  st->bind(1, limit);
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto id = st->text(0);
    auto title = st->text(1);
    if (!id || !title) continue;
    out.push_back({std::move(*id), std::move(*title), st->int64(2), st->int64(3)});
  }
  if (rc != SQLITE_DONE) return {};
  return out;
}

bool delete_chat(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  {
    auto count = sql::prepare(conn, "SELECT COUNT(*) FROM sessions WHERE id = ?1 AND kind = 'chat'");
    if (!count) return false;
    count->bind(1, id);
    if (count->step() != SQLITE_ROW || count->int64(0) < 1) return false;
  }
  // The turns and their session go together or not at all.
  if (!sql::exec(conn, "SAVEPOINT delete_chat")) return false;
  auto undo = [&](const std::string& error) {
    (void)sql::exec(conn, "ROLLBACK TO delete_chat; RELEASE delete_chat");
    vlog::info("sessions", "could not delete a chat: {}", error);
    return false;
  };
  auto turns = sql::prepare(conn, "DELETE FROM session_turns WHERE session_id = ?1");
  if (!turns) return undo(turns.error());
  turns->bind(1, id);
  if (auto r = turns->run(); !r) return undo(r.error());
  auto session = sql::prepare(conn, "DELETE FROM sessions WHERE id = ?1");
  if (!session) return undo(session.error());
  session->bind(1, id);
  if (auto r = session->run(); !r) return undo(r.error());
  const bool removed = sqlite3_changes(conn) > 0;
  if (auto r = sql::exec(conn, "RELEASE delete_chat"); !r) return undo(r.error());
  return removed;
}

}  // namespace storage
