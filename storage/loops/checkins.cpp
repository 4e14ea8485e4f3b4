// Check-ins: which loops to ask about after their moment, the states a
// check-in moves through, the cards the windows show, and what an answer
// and its undo change in the loop table.
#include <array>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/loops/tasks_second_inner.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

using namespace tasks_detail;
using namespace checkin_store;

namespace checkin_store {

namespace {
constexpr std::array<std::string_view, 6> kStateNames = {"waiting", "checking", "ready",
                                                         "asked",   "answered", "settled"};
}

std::string_view state_name(CheckInState state) { return kStateNames[static_cast<size_t>(state)]; }

std::optional<CheckInState> parse_state(std::string_view text) {
  for (size_t i = 0; i < kStateNames.size(); ++i)
    if (kStateNames[i] == text) return static_cast<CheckInState>(i);
  return std::nullopt;
}

std::string card_json(const CheckInCard& c) {
  using oj = jsonx::ordered_json;
  oj j;
  j["task_id"] = c.task_id;
  j["description"] = c.description;
  j["question"] = c.question;
  j["nudge"] = c.nudge;
  j["when"] = c.when ? oj(*c.when) : oj(nullptr);
  j["app"] = c.app;
  j["contact"] = c.contact ? oj(*c.contact) : oj(nullptr);
  j["state"] = state_name(c.state);
  j["moment"] = c.moment;
  j["quote"] = c.quote ? oj(*c.quote) : oj(nullptr);
  return jsonx::dump(j);
}

namespace {

using oj = jsonx::ordered_json;

template <class T>
oj opt(const std::optional<T>& v) {
  return v ? oj(*v) : oj(nullptr);
}

oj before_json(const TaskBefore& b) {
  oj j;
  j["id"] = b.id;
  j["status"] = b.status;
  j["deadline_label"] = opt(b.deadline_label);
  j["deadline_ts"] = opt(b.deadline_ts);
  j["completed_by"] = opt(b.completed_by);
  j["completion_evidence"] = opt(b.completion_evidence);
  j["completion_understanding"] = opt(b.completion_understanding);
  j["completed_at"] = opt(b.completed_at);
  return j;
}

// Strict member reads: a wrong type makes the whole record unreadable.
struct Reader {
  bool ok = true;
  const jsonx::json* member(const jsonx::json& obj, const char* key, bool required) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
      if (required) ok = false;
      return nullptr;
    }
    return &*it;
  }
  std::string text(const jsonx::json& obj, const char* key) {
    auto* v = member(obj, key, true);
    if (!v) return {};
    if (!v->is_string()) return ok = false, std::string();
    return v->get<std::string>();
  }
  std::optional<std::string> opt_text(const jsonx::json& obj, const char* key) {
    auto* v = member(obj, key, false);
    if (!v) return std::nullopt;
    if (!v->is_string()) return ok = false, std::nullopt;
    return v->get<std::string>();
  }
  std::optional<int64_t> opt_int(const jsonx::json& obj, const char* key, bool required = false) {
    auto* v = member(obj, key, required);
    if (!v) return std::nullopt;
    if (!v->is_number_integer()) return ok = false, std::nullopt;
    return v->get<int64_t>();
  }
  std::optional<TaskBefore> before(const jsonx::json& obj) {
    if (!obj.is_object()) return ok = false, std::nullopt;
    TaskBefore b;
    b.id = text(obj, "id");
    b.status = text(obj, "status");
    b.deadline_label = opt_text(obj, "deadline_label");
    b.deadline_ts = opt_int(obj, "deadline_ts");
    b.completed_by = opt_text(obj, "completed_by");
    b.completion_evidence = opt_text(obj, "completion_evidence");
    b.completion_understanding = opt_text(obj, "completion_understanding");
    b.completed_at = opt_int(obj, "completed_at");
    if (!ok) return std::nullopt;
    return b;
  }
};

}  // namespace

std::string undo_json(const CheckInUndo& u) {
  oj done = oj::array();
  for (const auto& b : u.done) done.push_back(before_json(b));
  oj j;
  j["at"] = u.at;
  j["state"] = state_name(u.state);
  j["task"] = before_json(u.task);
  j["done"] = std::move(done);
  j["created"] = u.created;
  j["note"] = opt(u.note);
  return jsonx::dump(j);
}

std::optional<CheckInUndo> parse_undo(std::string_view text) {
  // A repeated key makes the record unreadable rather than silently keeping
  // one of the two values.
  auto parsed = jsonx::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& j = *parsed;
  Reader r;
  CheckInUndo u;
  u.at = r.opt_int(j, "at", true).value_or(0);
  auto state = parse_state(r.text(j, "state"));
  if (!state) return std::nullopt;
  u.state = *state;
  auto* task = r.member(j, "task", true);
  auto* done = r.member(j, "done", true);
  auto* created = r.member(j, "created", true);
  if (!r.ok) return std::nullopt;
  auto before = r.before(*task);
  if (!before) return std::nullopt;
  u.task = std::move(*before);
  if (!done->is_array() || !created->is_array()) return std::nullopt;
  for (const auto& d : *done) {
    auto b = r.before(d);
    if (!b) return std::nullopt;
    u.done.push_back(std::move(*b));
  }
  for (const auto& c : *created) {
    if (!c.is_string()) return std::nullopt;
    u.created.push_back(c.get<std::string>());
  }
  u.note = r.opt_text(j, "note");
  if (!r.ok) return std::nullopt;
  return u;
}

}  // namespace checkin_store

namespace {

void save_judgement(sqlite3* conn, std::string_view task_id, bool is_event, std::string_view nudge,
                    std::string_view back_nudge, std::string_view question, std::optional<int64_t> deadline_ts,
                    int64_t judged_at, int64_t moment) {
  run_quiet(conn,
            "INSERT INTO checkins (task_id, is_event, nudge, back_nudge, question, deadline_ts, state, evidence_at, "
            "asked_at, ask_count, judged_at, moment) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'waiting', NULL, NULL, 0, ?7, ?8) "
            "ON CONFLICT(task_id) DO UPDATE SET is_event = excluded.is_event, nudge = excluded.nudge, "
            "back_nudge = excluded.back_nudge, question = excluded.question, deadline_ts = excluded.deadline_ts, "
            "state = 'waiting', evidence_at = NULL, asked_at = NULL, ask_count = 0, judged_at = excluded.judged_at, "
            "moment = excluded.moment, undo_json = NULL",
            [&](sql::Stmt& st) {
              st.bind(1, task_id);
              st.bind(2, int64_t{is_event ? 1 : 0});
              st.bind(3, nudge);
              st.bind(4, back_nudge);
              st.bind(5, question);
              bind_opt(st, 6, deadline_ts);
              st.bind(7, judged_at);
              st.bind(8, moment);
            });
}

constexpr const char* kCardColumns =
    "SELECT c.task_id, t.description, c.question, c.nudge, COALESCE(t.deadline_ts, c.deadline_ts), "
    "t.source_app_name, t.contact, c.state, c.moment, COALESCE(t.source_line, t.source_snippet) "
    "FROM checkins c JOIN tasks t ON t.id = c.task_id WHERE c.is_event = 1 AND t.status = 'open' AND ";

std::optional<CheckInCard> map_card(RowReader& r) {
  CheckInCard c;
  c.task_id = r.text(0);
  c.description = r.text(1);
  c.question = r.text(2);
  c.nudge = r.text(3);
  c.when = r.opt_integer(4);
  c.app = r.text(5);
  c.contact = r.opt_text(6);
  auto state = parse_state(r.text(7));
  c.moment = r.integer(8) == 1;
  c.quote = r.opt_text(9);
  if (!state) return std::nullopt;
  c.state = *state;
  if (c.quote && text::trim(*c.quote).empty()) c.quote.reset();
  return c;
}

}  // namespace

void save_checkin_judgement(const Storage& store, std::string_view task_id, bool is_event, std::string_view nudge,
                                     std::string_view back_nudge, std::string_view question, int64_t deadline_ts,
                                     int64_t judged_at) {
  auto guard = db_lock::lock(store.db());
  save_judgement(guard.conn(), task_id, is_event, nudge, back_nudge, question, deadline_ts, judged_at, 0);
}

void save_moment_judgement(const Storage& store, std::string_view task_id, bool is_event, std::string_view nudge,
                                    std::string_view back_nudge, std::string_view question,
                                    std::optional<int64_t> deadline_ts, int64_t judged_at) {
  auto guard = db_lock::lock(store.db());
  save_judgement(guard.conn(), task_id, is_event, nudge, back_nudge, question, deadline_ts, judged_at, 1);
}

void set_checkin_state(const Storage& store, std::string_view task_id, CheckInState state) {
  auto guard = db_lock::lock(store.db());
  run_quiet(guard.conn(), "UPDATE checkins SET state = ?2 WHERE task_id = ?1", [&](sql::Stmt& st) {
    st.bind(1, task_id);
    st.bind(2, state_name(state));
  });
}

namespace {
void checkin_time_update(db_lock::DbLock& db, const char* text, std::string_view task_id, int64_t at) {
  auto guard = db_lock::lock(db);
  run_quiet(guard.conn(), text, [&](sql::Stmt& st) {
    st.bind(1, task_id);
    st.bind(2, at);
  });
}
}  // namespace

void mark_checkin_checking(const Storage& store, std::string_view task_id, int64_t evidence_at) {
  checkin_time_update(store.db(), "UPDATE checkins SET state = 'checking', evidence_at = ?2 WHERE task_id = ?1", task_id,
                      evidence_at);
}

void mark_checkin_asked(const Storage& store, std::string_view task_id, int64_t asked_at) {
  checkin_time_update(store.db(),
                      "UPDATE checkins SET state = 'asked', asked_at = ?2, ask_count = ask_count + 1 "
                      "WHERE task_id = ?1",
                      task_id, asked_at);
}

void checkin_put_off(const Storage& store, std::string_view task_id, int64_t asked_at) {
  checkin_time_update(store.db(),
                      "UPDATE checkins SET state = 'asked', asked_at = ?2, ask_count = MAX(ask_count, 1) "
                      "WHERE task_id = ?1",
                      task_id, asked_at);
}

void reopen_checkin(const Storage& store, std::string_view task_id, int64_t asked_at) {
  checkin_time_update(store.db(),
                      "UPDATE checkins SET state = 'asked', asked_at = ?2, ask_count = MAX(ask_count, 1), "
                      "undo_json = NULL WHERE task_id = ?1",
                      task_id, asked_at);
}

std::optional<CheckInState> checkin_state(const Storage& store, std::string_view task_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT state FROM checkins WHERE task_id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, task_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  auto text = st->text(0);
  return text ? parse_state(*text) : std::nullopt;
}

bool is_checkin_event(const Storage& store, std::string_view task_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT is_event FROM checkins WHERE task_id = ?1");
  if (!st) return false;
  st->bind(1, task_id);
  return st->step() == SQLITE_ROW && sqlite3_column_type(st->raw(), 0) == SQLITE_INTEGER && st->int64(0) == 1;
}

std::optional<MomentWords> checkin_moment_words(const Storage& store, std::string_view task_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT nudge, back_nudge, question FROM checkins WHERE task_id = ?1 "
                                       "AND moment = 1 AND is_event = 1");
  if (!st) return std::nullopt;
  st->bind(1, task_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  RowReader r{*st};
  MomentWords w{r.text(0), r.text(1), r.text(2)};
  if (!r.ok) return std::nullopt;
  return w;
}

std::optional<std::string> task_person_id(const Storage& store, std::string_view task_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT person_id FROM tasks WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, task_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return st->text(0);
}

std::vector<CheckInCandidate> checkin_candidates(const Storage& store, int64_t now) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT t.id, t.description, t.contact, t.source_app_name, "
                         "COALESCE(t.source_line, t.source_snippet), t.deadline_label, t.deadline_ts "
                         "FROM tasks t LEFT JOIN checkins c ON c.task_id = t.id "
                         "WHERE t.status = 'open' AND t.deadline_ts IS NOT NULL AND t.deadline_ts BETWEEN ?1 AND ?2 "
                         "AND (c.task_id IS NULL OR c.deadline_ts IS NOT t.deadline_ts) "
                         "ORDER BY t.deadline_ts DESC LIMIT 20");
  if (!st) return {};
  st->bind(1, now - 259'200'000);
  st->bind(2, now - 600'000);
  return collect_rows<CheckInCandidate>(*st, [](RowReader& r) -> std::optional<CheckInCandidate> {
    return CheckInCandidate{r.text(0), r.text(1), r.opt_text(2), r.text(3), r.text(4), r.opt_text(5), r.integer(6)};
  });
}

std::vector<MomentCandidate> checkin_moment_candidates(const Storage& store, int64_t now) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT t.id, t.description, t.contact, t.source_app_name, "
                         "COALESCE(t.source_line, t.source_snippet), t.created_at "
                         "FROM tasks t LEFT JOIN checkins c ON c.task_id = t.id "
                         "WHERE t.status = 'open' AND t.deadline_ts IS NULL AND c.task_id IS NULL "
                         "AND t.kind IN ('task', 'followup', 'meeting') AND COALESCE(t.is_dev, 0) = 0 "
                         "AND t.created_at BETWEEN ?1 AND ?2 ORDER BY t.created_at DESC LIMIT 20");
  if (!st) return {};
  st->bind(1, now - 345'600'000);
  st->bind(2, now - 21'600'000);
  return collect_rows<MomentCandidate>(*st, [](RowReader& r) -> std::optional<MomentCandidate> {
    return MomentCandidate{r.text(0), r.text(1), r.opt_text(2), r.text(3), r.opt_text(4), r.integer(5)};
  });
}

std::vector<CheckInProgress> checkins_in_progress(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT c.task_id, c.nudge, c.back_nudge, c.deadline_ts, c.state, c.evidence_at, c.asked_at, "
                         "c.ask_count, t.status = 'open', c.moment FROM checkins c JOIN tasks t ON t.id = c.task_id "
                         "WHERE c.is_event = 1 AND c.state IN ('waiting', 'checking', 'ready', 'asked') "
                         "ORDER BY c.deadline_ts ASC");
  if (!st) return {};
  return collect_rows<CheckInProgress>(*st, [](RowReader& r) -> std::optional<CheckInProgress> {
    CheckInProgress p;
    p.task_id = r.text(0);
    p.nudge = r.text(1);
    p.back_nudge = r.text(2);
    p.deadline_ts = r.opt_integer(3);
    auto state = parse_state(r.text(4));
    p.evidence_at = r.opt_integer(5);
    p.asked_at = r.opt_integer(6);
    p.ask_count = r.integer(7);
    p.loop_open = r.integer(8) != 0;
    p.moment = r.integer(9) == 1;
    if (!state) return std::nullopt;
    p.state = *state;
    return p;
  });
}

namespace {
std::vector<CheckInCard> read_cards(db_lock::DbLock& db, const std::string& where_order,
                                    const std::optional<int64_t>& bound) {
  auto guard = db_lock::lock(db);
  auto st = sql::prepare(guard.conn(), std::string(kCardColumns) + where_order);
  if (!st) return {};
  if (bound) st->bind(1, *bound);
  return collect_rows<CheckInCard>(*st, map_card);
}
}  // namespace

std::vector<CheckInCard> list_checkins(const Storage& store) {
  return read_cards(store.db(),
                    "c.state IN ('ready', 'asked') ORDER BY COALESCE(t.deadline_ts, c.deadline_ts) IS NULL, "
                    "COALESCE(t.deadline_ts, c.deadline_ts) DESC LIMIT 3",
                    std::nullopt);
}

std::vector<CheckInCard> list_checkins_open(const Storage& store, int64_t now) {
  return read_cards(store.db(),
                    "(c.state IN ('ready', 'asked') OR (c.state IN ('waiting', 'checking') "
                    "AND c.deadline_ts IS NOT NULL AND c.deadline_ts < ?1)) "
                    "ORDER BY COALESCE(t.deadline_ts, c.deadline_ts) IS NULL, "
                    "COALESCE(t.deadline_ts, c.deadline_ts) DESC LIMIT 8",
                    now);
}

std::vector<CheckInCard> sweep_checkins(const Storage& store, int64_t since) {
  return read_cards(store.db(),
                    "c.state IN ('ready', 'asked') AND COALESCE(t.deadline_ts, c.deadline_ts) >= ?1 "
                    "ORDER BY COALESCE(t.deadline_ts, c.deadline_ts) ASC LIMIT 8",
                    since);
}

std::vector<TaskBrief> open_loops_with_person_of(const Storage& store, std::string_view task_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT o.id, o.description FROM tasks t JOIN tasks o ON o.id != t.id "
                         "WHERE t.id = ?1 AND o.status = 'open' AND ((t.person_id IS NOT NULL "
                         "AND o.person_id = t.person_id) OR (t.contact IS NOT NULL "
                         "AND lower(o.contact) = lower(t.contact))) ORDER BY o.created_at DESC LIMIT 8");
  if (!st) return {};
  st->bind(1, task_id);
  return collect_rows<TaskBrief>(*st, [](RowReader& r) -> std::optional<TaskBrief> {
    return TaskBrief{r.text(0), r.text(1)};
  });
}

// ---- undo ----

std::optional<TaskBefore> task_before(const Storage& store, std::string_view task_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, status, deadline_label, deadline_ts, completed_by, completion_evidence, "
                         "completion_understanding, completed_at FROM tasks WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, task_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  RowReader r{*st};
  TaskBefore b{r.text(0),       r.text(1),       r.opt_text(2), r.opt_integer(3),
               r.opt_text(4),   r.opt_text(5),   r.opt_text(6), r.opt_integer(7)};
  if (!r.ok) return std::nullopt;
  return b;
}

void save_checkin_undo(const Storage& store, std::string_view task_id, const CheckInUndo& undo) {
  std::string text;
  try {
    text = undo_json(undo);
  } catch (const std::exception&) {
    text.clear();  // reads back as no record
  }
  auto guard = db_lock::lock(store.db());
  run_quiet(guard.conn(), "UPDATE checkins SET undo_json = ?2 WHERE task_id = ?1", [&](sql::Stmt& st) {
    st.bind(1, task_id);
    st.bind(2, text);
  });
}

std::optional<CheckInUndo> checkin_undo_of(const Storage& store, std::string_view task_id) {
  std::optional<std::string> text;
  {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(), "SELECT undo_json FROM checkins WHERE task_id = ?1");
    if (!st) return std::nullopt;
    st->bind(1, task_id);
    if (st->step() != SQLITE_ROW) return std::nullopt;
    text = st->text(0);
  }
  if (!text) return std::nullopt;
  return parse_undo(*text);
}

bool complete_task_from_checkin(const Storage& store, std::string_view task_id, std::string_view evidence,
                                         std::optional<std::string_view> understanding) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto changed = run_quiet(conn,
                           "UPDATE tasks SET status = 'done', completed_by = 'auto', completion_evidence = ?2, "
                           "completion_understanding = ?3, updated_at = ?4, completed_at = ?4 "
                           "WHERE id = ?1 AND status IN ('open', 'snoozed')",
                           [&](sql::Stmt& st) {
                             st.bind(1, task_id);
                             st.bind(2, evidence);
                             bind_opt(st, 3, understanding);
                             st.bind(4, now);
                           });
  if (changed.value_or(0) == 0) return false;
  log_task_event(conn, "commitment_completed", task_id);
  return true;
}

void restore_tasks(const Storage& store, const std::vector<TaskBefore>& snapshots) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  for (const auto& b : snapshots) {
    std::optional<std::string> current;
    if (auto st = sql::prepare(conn, "SELECT status FROM tasks WHERE id = ?1")) {
      st->bind(1, b.id);
      if (st->step() == SQLITE_ROW) current = st->text(0);
    }
    if (!current) continue;  // a loop that is gone is never re-created
    run_quiet(conn,
              "UPDATE tasks SET status = ?2, deadline_label = ?3, deadline_ts = ?4, completed_by = ?5, "
              "completion_evidence = ?6, completion_understanding = ?7, completed_at = ?8, updated_at = ?9 "
              "WHERE id = ?1",
              [&](sql::Stmt& st) {
                st.bind(1, b.id);
                st.bind(2, b.status);
                bind_opt(st, 3, b.deadline_label);
                bind_opt(st, 4, b.deadline_ts);
                bind_opt(st, 5, b.completed_by);
                bind_opt(st, 6, b.completion_evidence);
                bind_opt(st, 7, b.completion_understanding);
                bind_opt(st, 8, b.completed_at);
                st.bind(9, now);
              });
    if (b.status == "open" && *current != "open") {
      log_task_event(conn, "commitment_reopened", b.id);
    }
  }
}

void remove_checkin_loop(const Storage& store, std::string_view task_id) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto bind_id = [&](sql::Stmt& st) { st.bind(1, task_id); };
  run_quiet(conn, "DELETE FROM checkins WHERE task_id = ?1", bind_id);
  if (run_quiet(conn, "DELETE FROM tasks WHERE id = ?1", bind_id)) return;
  // Rows that refer to the loop can keep the delete from happening.
  run_quiet(conn, "UPDATE tasks SET status = 'dismissed', updated_at = ?2 WHERE id = ?1", [&](sql::Stmt& st) {
    st.bind(1, task_id);
    st.bind(2, now);
  });
}

std::optional<int64_t> nimbo_note_created_at(const Storage& store, std::string_view note_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT created_at FROM nimbo_notes WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, note_id);
  if (st->step() != SQLITE_ROW || sqlite3_column_type(st->raw(), 0) != SQLITE_INTEGER) return std::nullopt;
  return st->int64(0);
}

}  // namespace storage
