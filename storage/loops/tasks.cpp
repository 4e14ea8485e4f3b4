// The loop table: whole-loop reads and every change of a loop's life.
#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/conversations/conversations.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/people/people.h"
#include "storage/sessions/sessions.h"
#include "storage/training/training.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"
#include "storage/usage/usage.h"

namespace storage {

using namespace tasks_detail;

namespace tasks_detail {

std::optional<Task> map_task_row(const sql::Stmt& st) {
  RowReader r{st};
  Task t;
  t.id = r.text(0);
  t.description = r.text(1);
  t.source_app_name = r.text(2);
  t.source_window_title = r.opt_text(3);
  t.source_snippet = r.text(4);
  t.deadline_ts = r.opt_integer(5);
  t.deadline_label = r.opt_text(6);
  t.status = r.text(7);
  t.confidence = r.text(8);
  t.reasoning = r.opt_text(9);
  t.created_at = r.integer(10);
  t.snoozed_until = r.opt_integer(11);
  t.last_reminded_at = r.opt_integer(12);
  t.reminder_count = r.integer(13);
  t.completed_by = r.opt_text(14);
  t.completion_evidence = r.opt_text(15);
  t.kind = r.text(16);
  t.contact = r.opt_text(17);
  t.completed_at = r.opt_integer(18);
  t.source_line = r.opt_text(19);
  t.dismissal_classification = r.opt_text(20);
  t.dismissal_reasoning = r.opt_text(21);
  t.source_site = r.opt_text(22);
  t.completion_understanding = r.opt_text(23);
  t.continues_task_id = r.opt_text(24);
  if (!r.ok) return std::nullopt;
  // Lenient flags: unreadable counts as false / not judged.
  t.also_needs_reply = r.type(25) == SQLITE_INTEGER && st.int64(25) != 0;
  if (r.type(26) == SQLITE_INTEGER) t.is_dev = st.int64(26) != 0;
  return t;
}

std::vector<Task> collect_tasks(sql::Stmt& st, std::string_view query_message) {
  std::vector<Task> out;
  int rc = st.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) abort_call(query_message, st.error());
  // An unmappable row is skipped; an engine failure part-way ends the list
  // with the rows read so far.
  for (; rc == SQLITE_ROW; rc = st.step())
    if (auto t = map_task_row(st)) out.push_back(std::move(*t));
  return out;
}

void record_opening(sqlite3* conn, std::string_view id, const std::optional<std::string>& person,
                    std::string_view description) {
  // Neither failure undoes the opening: the loop stays without its person
  // or without its log entry.
  if (person) {
    if (auto up = sql::prepare(conn, "UPDATE tasks SET person_id = ?2 WHERE id = ?1")) {
      up->bind(1, id);
      up->bind(2, *person);
      (void)up->run();
    }
  }
  (void)log_commitment_event(conn, "commitment_opened", id, person, description);
}

}  // namespace tasks_detail

namespace {

// Runs one statement that changes loops; the number of rows changed, or
// the error text.
Result<int64_t> run_change(sql::Stmt& st) {
  if (auto r = st.run(); !r) return Unexpected(r.error());
  return static_cast<int64_t>(sqlite3_changes(sqlite3_db_handle(st.raw())));
}

}  // namespace

// ---- reads ----

std::vector<Task> list_tasks(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = prepare_or_abort(guard.conn(),
                             fmt::format("{} FROM tasks WHERE status NOT IN ('dismissed', 'stale') "
                                         "ORDER BY (deadline_ts IS NULL), deadline_ts ASC, created_at DESC",
                                         kTaskColumns),
                             "failed to prepare tasks query");
  return collect_tasks(st, "failed to query tasks");
}

std::optional<Task> get_task(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), fmt::format("{} FROM tasks WHERE id = ?1", kTaskColumns));
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return map_task_row(*st);
}

std::vector<Task> open_tasks_for_person(const Storage& store, std::string_view person_id) {
  auto guard = db_lock::lock(store.db());
  auto st = prepare_or_abort(guard.conn(),
                             fmt::format("{} FROM tasks WHERE status IN ('open', 'snoozed') AND person_id = ?1 "
                                         "ORDER BY created_at ASC",
                                         kTaskColumns),
                             "failed to prepare person tasks query");
  if (st.bind(1, person_id) != SQLITE_OK) abort_call("failed to query person tasks", st.error());
  return collect_tasks(st, "failed to query person tasks");
}

std::vector<Task> open_tasks_for_thread(const Storage& store, std::string_view app_name, std::string_view key) {
  auto guard = db_lock::lock(store.db());
  auto st = prepare_or_abort(guard.conn(),
                             fmt::format("{} FROM tasks WHERE status IN ('open', 'snoozed') "
                                         "AND (source_window_title = ?2 OR contact = ?2 "
                                         "OR (source_window_title IS NULL AND source_app_name = ?1)) "
                                         "ORDER BY created_at ASC",
                                         kTaskColumns),
                             "failed to prepare thread tasks query");
  if (st.bind(1, app_name) != SQLITE_OK || st.bind(2, key) != SQLITE_OK)
    abort_call("failed to query thread tasks", st.error());
  return collect_tasks(st, "failed to query thread tasks");
}

// ---- opening and person ----

std::pair<std::optional<std::string>, std::optional<std::string>> person_for_task(sqlite3* conn,
                                                                                         std::string_view id) {
  auto st = sql::prepare(conn, "SELECT source_app_name, contact, source_window_title, description FROM tasks "
                               "WHERE id = ?1");
  if (!st) return {};
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return {};
  RowReader r{*st};
  auto app = r.text(0);
  auto contact = r.opt_text(1);
  auto title = r.opt_text(2);
  auto description = r.text(3);
  if (!r.ok) return {};
  std::optional<std::string_view> c;
  if (contact && text::trim(*contact).size() >= 2) c = *contact;
  std::optional<std::string_view> w;
  if (title) w = *title;
  return {held::person_for_thread(conn, app, c, w), description};
}

namespace {

// Inserts the loop on the held connection, then its person and its log
// entry (whose failures are ignored).
Task insert_task_held(sqlite3* conn, const NewTask& n) {
  Task t;
  t.id = uuid::v4();
  t.created_at = n.at ? *n.at : now_ms();
  t.description = n.description;
  t.source_app_name = n.source_app_name;
  t.source_window_title = n.source_window_title;
  t.source_snippet = n.source_snippet;
  t.source_line = n.source_line;
  t.deadline_ts = n.deadline_ts;
  t.deadline_label = n.deadline_label;
  t.status = "open";
  t.confidence = n.confidence;
  t.reasoning = n.reasoning;

  auto st = prepare_or_abort(conn,
                             "INSERT INTO tasks (id, description, source_event_id, source_session_id, "
                             "source_app_name, source_window_title, source_snippet, deadline_ts, deadline_label, "
                             "status, confidence, reasoning, created_at, updated_at, source_line) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'open', ?10, ?11, ?12, ?12, ?13)",
                             "failed to insert task");
  st.bind(1, t.id);
  st.bind(2, n.description);
  bind_opt(st, 3, n.source_event_id);
  bind_opt(st, 4, n.source_session_id);
  st.bind(5, n.source_app_name);
  bind_opt(st, 6, n.source_window_title);
  st.bind(7, n.source_snippet);
  bind_opt(st, 8, n.deadline_ts);
  bind_opt(st, 9, n.deadline_label);
  st.bind(10, n.confidence);
  bind_opt(st, 11, n.reasoning);
  st.bind(12, t.created_at);
  bind_opt(st, 13, n.source_line);
  run_or_abort(st, "failed to insert task");

  record_opening(conn, t.id, person_for_task(conn, t.id).first, n.description);
  return t;
}

}  // namespace

Task insert_task_at(const Storage& store, const NewTask& n) {
  auto guard = db_lock::lock(store.db());
  Savepoint sp(guard.conn(), "failed to insert task");
  Task t = insert_task_held(guard.conn(), n);
  sp.release();
  return t;
}

// ---- finishing, dismissing, reopening ----

// Only "done" exactly takes the finishing path; any other text is written as
// given (a "Done" stays "Done", with no log entry).
void update_task_status(const Storage& store, std::string_view id, std::string_view status) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  if (status == "done") {
    auto st = prepare_or_abort(conn,
                               "UPDATE tasks SET status = 'done', completed_by = COALESCE(completed_by, 'manual'), "
                               "completed_at = ?1, updated_at = ?1 WHERE id = ?2",
                               "failed to complete task");
    st.bind(1, now);
    st.bind(2, id);
    run_or_abort(st, "failed to complete task");
    log_task_event(conn, "commitment_completed", id);
    return;
  }
  auto st = prepare_or_abort(conn, "UPDATE tasks SET status = ?1, updated_at = ?2 WHERE id = ?3",
                             "failed to update task status");
  st.bind(1, status);
  st.bind(2, now);
  st.bind(3, id);
  run_or_abort(st, "failed to update task status");
  if (status == "dismissed") {
    log_task_event(conn, "commitment_dismissed", id);
  }
}

namespace {

constexpr const char* kAutoClose =
    "UPDATE tasks SET status = 'done', completed_by = 'auto', completion_evidence = ?2, "
    "completion_understanding = ?3, updated_at = ?4, completed_at = ?4 "
    "WHERE id = ?1 AND status IN ('open','snoozed')";

}  // namespace

bool close_task_auto(const Storage& store, std::string_view id, std::string_view evidence, std::string_view understanding,
                              int64_t at, const std::optional<TaskThread>& thread) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto st = prepare_or_abort(conn, kAutoClose, "failed to resolve item");
  st.bind(1, id);
  st.bind(2, evidence);
  st.bind(3, understanding);
  st.bind(4, at);
  auto changed = run_change(st);
  if (!changed) abort_call("failed to resolve item", changed.error());
  if (*changed > 0 && thread) {
    std::optional<std::string_view> contact;
    if (thread->contact && text::trim(*thread->contact).size() >= 2) contact = *thread->contact;
    std::optional<std::string_view> title;
    if (thread->window_title) title = *thread->window_title;
    auto person = held::person_for_thread(conn, thread->app_name, contact, title);
    log_commitment_event(conn, "commitment_completed", id, person, evidence);
  }
  return *changed > 0;
}

bool mark_task_auto_completed(const Storage& store, std::string_view id, std::string_view evidence,
                                       std::optional<std::string_view> understanding) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  int64_t now = now_ms();
  if (evidence_recently_reused(conn, evidence, now)) return false;
  auto st = prepare_or_abort(conn, kAutoClose, "failed to auto-complete task");
  st.bind(1, id);
  st.bind(2, evidence);
  bind_opt(st, 3, understanding);
  st.bind(4, now);
  auto changed = run_change(st);
  if (!changed) abort_call("failed to auto-complete task", changed.error());
  if (*changed == 0) return false;
  log_task_event(conn, "commitment_completed", id);
  return true;
}

bool evidence_recently_reused(sqlite3* conn, std::string_view evidence, int64_t now) {
  auto a = content_words(evidence);
  if (a.size() < 3) return false;
  auto st = sql::prepare(conn, "SELECT completion_evidence FROM tasks WHERE completed_by = 'auto' "
                               "AND completed_at >= ?1");
  if (!st) return false;
  st->bind(1, now - 1'800'000);
  while (st->step() == SQLITE_ROW) {
    if (sqlite3_column_type(st->raw(), 0) != SQLITE_TEXT) continue;
    auto b = content_words(*st->text(0));
    if (b.empty()) continue;
    double n = static_cast<double>(common_words(a, b));
    if (std::min(n / static_cast<double>(a.size()), n / static_cast<double>(b.size())) >= 0.9) return true;
  }
  return false;
}

void reopen_task(const Storage& store, std::string_view id) {
  auto task = get_task(store, id);
  if (task && task->completed_by == "auto") {
    mark_usage(store, "reopened_auto_close");
    jsonx::ordered_json input = {{"task", task->description},
                                 {"evidence", task->completion_evidence ? jsonx::ordered_json(*task->completion_evidence)
                                                                        : jsonx::ordered_json(nullptr)},
                                 {"app", task->source_app_name},
                                 {"window", task->source_window_title
                                                ? jsonx::ordered_json(*task->source_window_title)
                                                : jsonx::ordered_json(nullptr)}};
    TrainingExample ex;
    ex.kind = "resolution";
    ex.app_name = task->source_app_name;
    ex.task_id = task->id;
    ex.input_json = jsonx::dump(input);
    if (task->completion_understanding)
      ex.model_output =
          jsonx::dump(jsonx::ordered_json{{"resolved", true}, {"understanding", *task->completion_understanding}});
    ex.model_id = "gpt-5.6-terra";
    ex.label_json = R"({"resolved":false})";
    ex.label_source = "correction";
    ex.provenance = "reopened an auto-completed task";
    record_training_example(store, ex);
    std::optional<std::string_view> evidence, title;
    if (task->completion_evidence) evidence = *task->completion_evidence;
    if (task->source_window_title) title = *task->source_window_title;
    log_review_signal(store, "undone_completion", task->id, task->description, evidence, task->source_app_name, title,
                      std::nullopt, true);
  }
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto st = prepare_or_abort(conn,
                             "UPDATE tasks SET status = 'open', completed_by = NULL, completion_evidence = NULL, "
                             "completion_understanding = NULL, snoozed_until = NULL, completed_at = NULL, "
                             "reopened_at = ?2, updated_at = ?2 WHERE id = ?1",
                             "failed to reopen task");
  st.bind(1, id);
  st.bind(2, now);
  run_or_abort(st, "failed to reopen task");
  log_task_event(conn, "commitment_reopened", id);
}

// ---- snoozing, keeping, editing ----

void snooze_task(const Storage& store, std::string_view id, int64_t until) {
  mark_usage(store, "snoozed");
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  auto st = prepare_or_abort(guard.conn(),
                             "UPDATE tasks SET status = 'snoozed', snoozed_until = ?1, updated_at = ?2 WHERE id = ?3",
                             "failed to snooze task");
  st.bind(1, until);
  st.bind(2, now);
  st.bind(3, id);
  run_or_abort(st, "failed to snooze task");
}

std::vector<Task> wake_snoozed_tasks(const Storage& store, int64_t now) {
  std::vector<std::string> woken;
  {
    auto guard = db_lock::lock(store.db());
    sqlite3* conn = guard.conn();
    std::vector<std::string> ids;
    if (auto st = sql::prepare(conn, "SELECT id FROM tasks WHERE status = 'snoozed' AND snoozed_until IS NOT NULL "
                                     "AND snoozed_until <= ?1")) {
      st->bind(1, now);
      while (st->step() == SQLITE_ROW)
        if (sqlite3_column_type(st->raw(), 0) == SQLITE_TEXT) ids.push_back(*st->text(0));
    }
    for (const auto& id : ids) {
      auto up = sql::prepare(conn, "UPDATE tasks SET status = 'open', snoozed_until = NULL, updated_at = ?2 "
                                   "WHERE id = ?1 AND status = 'snoozed'");
      if (!up) continue;
      up->bind(1, id);
      up->bind(2, now);
      auto changed = run_change(*up);
      if (changed && *changed > 0) woken.push_back(id);
    }
  }
  std::vector<Task> out;
  for (const auto& id : woken)
    if (auto t = get_task(store, id)) out.push_back(std::move(*t));
  return out;
}

namespace {

// One setter statement whose failure is ignored; rows changed, or 0.
int64_t run_setter(sqlite3* conn, const char* text, const std::function<void(sql::Stmt&)>& bind) {
  auto st = sql::prepare(conn, text);
  if (!st) return 0;
  bind(*st);
  return run_change(*st).value_or(0);
}

}  // namespace

bool keep_task(const Storage& store, std::string_view id, int64_t at) {
  auto guard = db_lock::lock(store.db());
  return run_setter(guard.conn(), "UPDATE tasks SET kept_at = ?2 WHERE id = ?1 AND status IN ('open', 'snoozed')",
                    [&](sql::Stmt& st) {
                      st.bind(1, id);
                      st.bind(2, at);
                    }) > 0;
}

std::vector<std::pair<std::string, int64_t>> task_kept_times(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  std::vector<std::pair<std::string, int64_t>> out;
  auto st = sql::prepare(guard.conn(), "SELECT id, kept_at FROM tasks WHERE kept_at IS NOT NULL "
                                       "AND status IN ('open', 'snoozed')");
  if (!st) return out;
  while (st->step() == SQLITE_ROW) {
    RowReader r{*st};
    auto id = r.text(0);
    auto at = r.integer(1);
    if (r.ok) out.emplace_back(std::move(id), at);
  }
  return out;
}

bool rename_task(const Storage& store, std::string_view id, std::string_view description) {
  // Refusing an empty title is the caller's: the voice tool answers at once.
  std::string trimmed = text::trim(description);
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  return run_setter(guard.conn(), "UPDATE tasks SET description = ?1, updated_at = ?2 WHERE id = ?3",
                    [&](sql::Stmt& st) {
                      st.bind(1, trimmed);
                      st.bind(2, now);
                      st.bind(3, id);
                    }) > 0;
}

bool set_task_deadline(const Storage& store, std::string_view id, std::optional<std::string_view> deadline_label,
                                std::optional<int64_t> deadline_ts) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  return run_setter(guard.conn(),
                    "UPDATE tasks SET deadline_label = ?2, deadline_ts = ?3, updated_at = ?4 WHERE id = ?1",
                    [&](sql::Stmt& st) {
                      st.bind(1, id);
                      bind_opt(st, 2, deadline_label);
                      bind_opt(st, 3, deadline_ts);
                      st.bind(4, now);
                    }) > 0;
}


void set_task_kind(const Storage& store, std::string_view id, std::string_view kind) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  run_setter(guard.conn(), "UPDATE tasks SET kind = ?2, updated_at = ?3 WHERE id = ?1", [&](sql::Stmt& st) {
    st.bind(1, id);
    st.bind(2, kind);
    st.bind(3, now);
  });
}

void set_task_person(const Storage& store, std::string_view id, std::string_view person_id, std::string_view contact,
                              std::string_view kind) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  run_setter(guard.conn(), "UPDATE tasks SET contact = ?2, kind = ?3, person_id = ?4, updated_at = ?5 WHERE id = ?1",
             [&](sql::Stmt& st) {
               st.bind(1, id);
               st.bind(2, contact);
               st.bind(3, kind);
               st.bind(4, person_id);
               st.bind(5, now);
             });
}

namespace {

// The failure as the engine reports it; the loop is left unchanged.
Result<int64_t> set_contact_and_kind_held(sqlite3* conn, std::string_view id, std::string_view contact,
                                          std::string_view kind) {
  const int64_t now = now_ms();
  auto person = person_id_by_display_name(conn, contact);
  auto st = sql::prepare(conn,
                         "UPDATE tasks SET contact = ?2, kind = ?3, person_id = COALESCE(?4, person_id), updated_at = ?5 "
                         "WHERE id = ?1");
  if (!st) return Unexpected(st.error());
  st->bind(1, id);
  st->bind(2, contact);
  st->bind(3, kind);
  bind_opt(*st, 4, person);
  st->bind(5, now);
  return run_change(*st);
}

}  // namespace

void set_task_contact_and_kind(const Storage& store, std::string_view id, std::string_view contact, std::string_view kind) {
  auto guard = db_lock::lock(store.db());
  (void)set_contact_and_kind_held(guard.conn(), id, contact, kind);
}

Task insert_task_with_contact_and_kind(const Storage& store, const NewTask& n,
                                       std::optional<std::string_view> contact, std::string_view kind) {
  auto guard = db_lock::lock(store.db());
  // A loop without its contact and kind would read as a plain task.
  Savepoint sp(guard.conn(), "failed to insert task");
  Task t = insert_task_held(guard.conn(), n);
  if (contact) {
    if (auto set = set_contact_and_kind_held(guard.conn(), t.id, *contact, kind); !set)
      unrecoverable("failed to set task contact and kind", set.error());
  } else {
    run_setter(guard.conn(), "UPDATE tasks SET kind = ?2, updated_at = ?3 WHERE id = ?1", [&](sql::Stmt& st) {
      st.bind(1, t.id);
      st.bind(2, kind);
      st.bind(3, now_ms());
    });
  }
  sp.release();
  return t;
}

void set_task_site(const Storage& store, std::string_view id, std::string_view site) {
  auto guard = db_lock::lock(store.db());
  auto st = prepare_or_abort(guard.conn(), "UPDATE tasks SET source_site = ?2 WHERE id = ?1",
                             "failed to set task site");
  st.bind(1, id);
  st.bind(2, site);
  run_or_abort(st, "failed to set task site");
}

void set_task_is_dev(const Storage& store, std::string_view id, bool is_dev) {
  auto guard = db_lock::lock(store.db());
  run_setter(guard.conn(), "UPDATE tasks SET is_dev = ?2 WHERE id = ?1", [&](sql::Stmt& st) {
    st.bind(1, id);
    st.bind(2, int64_t{is_dev ? 1 : 0});
  });
}

void set_task_origin(const Storage& store, std::string_view id, std::string_view origin) {
  auto guard = db_lock::lock(store.db());
  run_setter(guard.conn(), "UPDATE tasks SET origin = ?2 WHERE id = ?1", [&](sql::Stmt& st) {
    st.bind(1, id);
    st.bind(2, origin);
  });
}

// ---- reminders, ageing out, clearing ----

std::vector<Task> tasks_due_for_reminder(const Storage& store, int64_t now, int64_t lead_ms) {
  int64_t lead = lead_ms < 0 ? 0 : lead_ms;
  auto guard = db_lock::lock(store.db());
  auto st = prepare_or_abort(guard.conn(),
                             fmt::format("{} FROM tasks WHERE status = 'open' AND deadline_ts IS NOT NULL "
                                         "AND deadline_ts <= ?1 AND (snoozed_until IS NULL OR snoozed_until <= ?2)",
                                         kTaskColumns),
                             "failed to prepare reminder query");
  int64_t horizon = now > INT64_MAX - lead ? INT64_MAX : now + lead;
  if (st.bind(1, horizon) != SQLITE_OK || st.bind(2, now) != SQLITE_OK)
    abort_call("failed to query tasks due for reminder", st.error());
  return collect_tasks(st, "failed to query tasks due for reminder");
}

void mark_task_reminded(const Storage& store, std::string_view id) {
  mark_usage(store, "reminder_sent");
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  auto st = prepare_or_abort(guard.conn(),
                             "UPDATE tasks SET last_reminded_at = ?1, reminder_count = reminder_count + 1, "
                             "updated_at = ?1 WHERE id = ?2",
                             "failed to mark task reminded");
  st.bind(1, now);
  st.bind(2, id);
  run_or_abort(st, "failed to mark task reminded");
}

int64_t age_out_stale_tasks(const Storage& store, int64_t now, int64_t max_age_ms) {
  auto guard = db_lock::lock(store.db());
  return run_setter(guard.conn(),
                    "UPDATE tasks SET status = 'stale', updated_at = ?1 WHERE status = 'open' "
                    "AND deadline_ts IS NOT NULL AND deadline_ts < ?2",
                    [&](sql::Stmt& st) {
                      st.bind(1, now);
                      st.bind(2, now - max_age_ms);
                    });
}

int64_t retire_tasks_from_source(const Storage& store, std::string_view app_name, std::string_view window_title,
                                          int64_t now) {
  auto guard = db_lock::lock(store.db());
  return run_setter(guard.conn(),
                    "UPDATE tasks SET status = 'stale', updated_at = ?3 WHERE status = 'open' AND kind != 'meeting' "
                    "AND ?2 != '' AND source_app_name = ?1 AND IFNULL(source_window_title,'') = ?2",
                    [&](sql::Stmt& st) {
                      st.bind(1, app_name);
                      st.bind(2, window_title);
                      st.bind(3, now);
                    });
}

void clear_all_tasks_and_reset_extraction(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  (void)sql::exec(guard.conn(), "DELETE FROM tasks");
  (void)sql::exec(guard.conn(), "UPDATE conversations SET last_extraction_ts = 0");
}

std::optional<Task> promote_mail_item_to_task(const Storage& store, std::string_view mail_item_id,
                                              const NewTask& task) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  Savepoint sp(conn, "failed to promote mail item");
  Task t = insert_task_held(conn, task);
  auto st = prepare_or_abort(conn, "UPDATE mail_items SET state = 'promoted', promoted_task_id = ?2 WHERE id = ?1",
                             "failed to promote mail item");
  st.bind(1, mail_item_id);
  st.bind(2, t.id);
  run_or_abort(st, "failed to promote mail item");
  if (sqlite3_changes(conn) == 0) return std::nullopt;  // the savepoint rolls the loop back
  sp.release();
  return t;
}

}  // namespace storage
