// The turns of sessions: appending one with its index and the person it
// names, the answer sources kept with an answer, and the readings of recent
// exchanges used as conversation context.
#include <algorithm>
#include <mutex>
#include <set>

#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "storage/people/people.h"
#include "storage/sessions/sessions.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

namespace {

constexpr std::string_view kUnasked = "(nothing; Nimbo wrote this first, unasked)";
constexpr int64_t kThirtyDaysMs = 2'592'000'000;

// The turns of a prepared reading of (speaker, text, created_at, sources);
// unreadable rows are skipped, a failed step ends with `query_message`.
std::vector<SessionTurn> read_turns(sql::Stmt& st, std::string_view query_message) {
  std::vector<SessionTurn> out;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    RowReader r{st};
    SessionTurn t;
    t.speaker = r.text(0);
    t.text = r.text(1);
    t.created_at = r.integer(2);
    auto sources = r.opt_text(3);
    if (!r.ok) continue;
    if (sources) t.sources = parse_answer_sources(*sources);
    out.push_back(std::move(t));
  }
  if (rc != SQLITE_DONE) unrecoverable(query_message, st.error());
  return out;
}

// (speaker, text) rows of a prepared reading, newest first; none when the
// reading fails part-way, as the exchange readers give nothing on failure.
std::optional<std::vector<std::pair<std::string, std::string>>> speaker_rows(sql::Stmt& st) {
  std::vector<std::pair<std::string, std::string>> rows;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    auto speaker = text_col(st, 0);
    auto text = text_col(st, 1);
    if (speaker && text) rows.emplace_back(std::move(*speaker), std::move(*text));
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return rows;
}

// 2 × n rows, kept within the engine's limit.
int64_t two_per_exchange(int64_t n) { return n <= 0 ? 0 : (n > INT64_MAX / 2 ? INT64_MAX : 2 * n); }

}  // namespace

nlohmann::ordered_json answer_source_json(const AnswerSource& s) {
  nlohmann::ordered_json o;
  o["event_id"] = s.event_id;
  o["app"] = s.app;
  o["title"] = jsonx::or_null(s.title);
  o["ts"] = s.ts;
  if (s.url) o["url"] = *s.url;
  return o;
}

std::vector<AnswerSource> parse_answer_sources(std::string_view text) {
  auto parsed = jsonx::parse_strict(text);
  if (!parsed || !parsed->is_array()) return {};
  auto integer = [](const nlohmann::json& o, const char* key) -> std::optional<int64_t> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return it->get<int64_t>();
  };
  // Absent or null is none; any other type makes the list unreadable.
  auto opt_text = [](const nlohmann::json& o, const char* key, bool& ok) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) ok = false;
    return ok ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
  };
  std::vector<AnswerSource> out;
  for (const auto& item : *parsed) {
    if (!item.is_object()) return {};
    auto event_id = integer(item, "event_id");
    auto ts = integer(item, "ts");
    auto app = item.find("app");
    if (!event_id || !ts || app == item.end() || !app->is_string()) return {};
    bool ok = true;
    AnswerSource s;
    s.event_id = *event_id;
    s.app = app->get<std::string>();
    s.title = opt_text(item, "title", ok);
    s.ts = *ts;
    s.url = opt_text(item, "url", ok);
    if (!ok) return {};
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Exchange> pair_exchanges(const std::vector<std::pair<std::string, std::string>>& rows,
                                     bool session_start_read) {
  std::vector<Exchange> out;
  std::optional<std::string> pending;
  for (const auto& [speaker, text] : rows) {
    if (speaker == "user") {
      out.push_back({text, pending.value_or("")});
      pending.reset();
    } else if (!pending) {
      pending = text;
    }
  }
  if (pending && session_start_read) out.push_back({std::string(kUnasked), *pending});
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<SessionTurn> get_session_turns(const Storage& store, std::string_view session_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT speaker, text, created_at, sources FROM session_turns\n"
                         "                 WHERE session_id = ?1 ORDER BY turn_index ASC");
  if (!st) unrecoverable("failed to prepare session_turns query", st.error());
  st->bind(1, session_id);
  return read_turns(*st, "failed to query session_turns");
}

std::optional<int64_t> insert_session_turn(const Storage& store, std::string_view session_id,
                                           std::string_view speaker, std::string_view text) {
  // The index is read and the row written in one hold, so two writers to
  // one session never take the same index.
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto not_saved = [&](const std::string& error) -> std::optional<int64_t> {
    vlog::info("storage", "session turn not saved for {}: {}", session_id, error);
    return std::nullopt;
  };
  int64_t index = 0;
  {
    auto next = sql::prepare(conn, "SELECT COALESCE(MAX(turn_index), -1) + 1 FROM session_turns WHERE session_id = ?1");
    if (!next) return not_saved(next.error());
    next->bind(1, session_id);
    if (next->step() != SQLITE_ROW) return not_saved(next->error());
    index = next->int64(0);
  }
  auto person = held::people_named_in_text(conn, text);
  const int64_t now = vclock::get().now_ms();
  auto st = sql::prepare(conn,
                         "INSERT INTO session_turns (session_id, turn_index, speaker, text, person_id, created_at)\n"
                         "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!st) return not_saved(st.error());
  st->bind(1, session_id);
  st->bind(2, index);
  st->bind(3, speaker);
  st->bind(4, text);
  bind_opt(*st, 5, person);
  st->bind(6, now);
  if (auto r = st->run(); !r) return not_saved(r.error());
  return sqlite3_last_insert_rowid(conn);
}

namespace {

std::mutex g_held_mutex;
std::multiset<std::pair<std::string, std::string>> g_held;

bool is_held(std::string_view session_id, std::string_view text) {
  std::lock_guard lock(g_held_mutex);
  return g_held.contains({std::string(session_id), std::string(text)});
}

}  // namespace

std::optional<int64_t> hold_question(const Storage& store, std::string_view session_id, std::string_view question) {
  {
    std::lock_guard lock(g_held_mutex);
    g_held.emplace(std::string(session_id), std::string(question));
  }
  auto id = insert_session_turn(store, session_id, "user", question);
  if (!id) {
    std::lock_guard lock(g_held_mutex);
    g_held.erase(g_held.find({std::string(session_id), std::string(question)}));
  }
  return id;
}

void release_question(const Storage& store, std::string_view session_id, std::string_view question, int64_t turn_id) {
  {
    auto guard = db_lock::lock(store.db());
    held::run_ignoring(guard.conn(), "DELETE FROM session_turns WHERE id = ?1",
                       [&](sql::Stmt& st) { st.bind(1, turn_id); });
  }
  std::lock_guard lock(g_held_mutex);
  if (auto it = g_held.find({std::string(session_id), std::string(question)}); it != g_held.end()) g_held.erase(it);
}

void set_last_answer_sources(const Storage& store, std::string_view session_id,
                             const std::vector<AnswerSource>& sources) {
  if (sources.empty()) return;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& s : sources) list.push_back(answer_source_json(s));
  const std::string json = jsonx::dump(list);
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "UPDATE session_turns SET sources = ?2 WHERE id = (\n"
                     "                 SELECT id FROM session_turns WHERE session_id = ?1 AND speaker = 'nimbo'\n"
                     "                 ORDER BY turn_index DESC LIMIT 1\n"
                     "             )",
                     [&](sql::Stmt& st) {
                       st.bind(1, session_id);
                       st.bind(2, json);
                     });
}

std::vector<AskSession> recent_ask_sessions(const Storage& store, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT s.id, s.title, s.started_at, COUNT(t.id) AS turns\n"
                         "             FROM sessions s\n"
                         "             JOIN session_turns t ON t.session_id = s.id\n"
                         "             WHERE s.kind IN ('voice', 'chat')\n"
                         "             GROUP BY s.id\n"
                         "             HAVING turns > 0\n"
                         "             ORDER BY s.started_at DESC\n"
                         "             LIMIT ?1");
  if (!st) return {};
  st->bind(1, limit);
  std::vector<AskSession> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    RowReader r{*st};
    AskSession a{r.text(0), r.text(1), r.integer(2), r.integer(3)};
    if (r.ok) out.push_back(std::move(a));
  }
  if (rc != SQLITE_DONE) return {};
  return out;
}

std::vector<Exchange> recent_session_exchanges(const Storage& store, std::string_view session_id, int64_t n) {
  const int64_t asked = two_per_exchange(n);
  std::optional<std::vector<std::pair<std::string, std::string>>> rows;
  {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(),
                           "SELECT speaker, text FROM session_turns WHERE session_id = ?1\n"
                           "             ORDER BY turn_index DESC LIMIT ?2");
    if (!st) return {};
    st->bind(1, session_id);
    st->bind(2, asked);
    rows = speaker_rows(*st);
  }
  if (!rows) return {};
  // Fewer rows than asked for: the oldest one read is the session's first.
  const bool start_read = static_cast<int64_t>(rows->size()) < asked;
  // The question being answered is not context for its own answer.
  if (!rows->empty() && rows->front().first == "user" && is_held(session_id, rows->front().second))
    rows->erase(rows->begin());
  return pair_exchanges(*rows, start_read);
}

std::vector<Exchange> recent_ask_exchanges_since(const Storage& store, int64_t since, int64_t n) {
  std::optional<std::vector<std::pair<std::string, std::string>>> rows;
  {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(),
                           "SELECT speaker, text FROM session_turns\n"
                           "             WHERE created_at >= ?1\n"
                           "             ORDER BY id DESC LIMIT ?2");
    if (!st) return {};
    st->bind(1, since);
    st->bind(2, two_per_exchange(n));
    rows = speaker_rows(*st);
  }
  if (!rows) return {};
  return pair_exchanges(*rows, false);
}

std::vector<std::pair<std::string, int64_t>> user_turns_since(const Storage& store, int64_t now) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(
      guard.conn(),
      "SELECT t.text, t.created_at FROM session_turns t JOIN sessions s ON s.id = t.session_id\n"
      "             WHERE s.kind IN ('voice', 'chat') AND t.speaker = 'user' AND t.created_at >= ?1 AND length(t.text) >= 12\n"
      "             ORDER BY t.created_at DESC LIMIT 40");
  if (!st) return {};
  st->bind(1, now - kThirtyDaysMs);
  std::vector<std::pair<std::string, int64_t>> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    RowReader r{*st};
    auto text = r.text(0);
    auto at = r.integer(1);
    if (r.ok) out.emplace_back(std::move(text), at);
  }
  if (rc != SQLITE_DONE) return {};
  return out;
}

}  // namespace storage

namespace storage::held {

Result<std::vector<std::string>> turns_about_person(sqlite3* conn, std::string_view person_id) {
  auto st = sql::prepare(conn, "SELECT text FROM session_turns WHERE person_id = ?1 ORDER BY created_at DESC");
  if (!st) return fail(st.error());
  st->bind(1, person_id);
  std::vector<std::string> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW)
    if (auto t = text_col(*st, 0)) out.push_back(std::move(*t));
  if (rc != SQLITE_DONE) return fail(st->error());
  return out;
}

}  // namespace storage::held
