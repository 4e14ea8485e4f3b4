// Work progress on loops: the progress rows, closing and proposing a loop
// finished on evidence, and the finishing signals of commits, pages, posts,
// messages and time in AI-assistant apps.
#include <fmt/format.h>

#include "core/text.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/loops/tasks_second_inner.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"
#include "storage/usage/usage.h"

namespace storage {

using namespace tasks_detail;

namespace {

constexpr std::string_view kProposedKind = "document_finished_proposed";

const char* filter_clause(ProgressFilter filter) {
  switch (filter) {
    case ProgressFilter::OpenOrSnoozed:
      return "t.status IN ('open', 'snoozed')";
    case ProgressFilter::OpenSnoozedOrDone:
      return "t.status IN ('open', 'snoozed', 'done')";
  }
  return "0";
}

// Whether the loop is open or snoozed; nothing when it is missing or the
// read fails.
bool loop_is_live(sqlite3* conn, std::string_view task_id) {
  auto st = sql::prepare(conn, "SELECT status IN ('open', 'snoozed') FROM tasks WHERE id = ?1");
  if (!st) return false;
  st->bind(1, task_id);
  if (st->step() != SQLITE_ROW || sqlite3_column_type(st->raw(), 0) != SQLITE_INTEGER) return false;
  return st->int64(0) != 0;
}

// Moves a progress row to `state` with the signal that moved it; the rows
// changed, or nothing when the write failed (the caller goes on either way).
std::optional<int64_t> set_progress_signal(sqlite3* conn, std::string_view task_id, std::string_view state,
                                           std::string_view signal_kind, std::string_view evidence,
                                           int64_t signal_at, int64_t updated_at) {
  return run_quiet(conn,
                   "UPDATE task_progress SET state = ?2, signal_kind = ?3, signal_evidence = ?4, signal_at = ?5, "
                   "updated_at = ?6 WHERE task_id = ?1",
                   [&](sql::Stmt& st) {
                     st.bind(1, task_id);
                     st.bind(2, state);
                     st.bind(3, signal_kind);
                     st.bind(4, evidence);
                     st.bind(5, signal_at);
                     st.bind(6, updated_at);
                   });
}

std::string quoted_evidence(std::string_view prefix, std::string_view place, std::string_view quote, size_t limit) {
  return fmt::format("{} {}: \u201c{}\u201d", prefix, place, truncate_chars(quote, limit));
}

}  // namespace

std::string page_label(std::string_view window_title, std::string_view page_url) {
  if (!text::trim(window_title).empty()) return truncate_chars(window_title, 80);
  auto scheme = page_url.find("://");
  if (scheme == std::string_view::npos) return "a page";
  std::string_view rest = page_url.substr(scheme + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

std::vector<TaskProgress> list_task_progress(const Storage& store, ProgressFilter filter) {
  std::string text = fmt::format(
      "SELECT p.task_id, p.artifact, p.tool, p.app_name, p.page_url, p.first_seen, p.last_seen, p.active_ms, "
      "p.sittings, p.saved_at, p.state, p.signal_kind, p.signal_evidence, p.signal_at, "
      "(SELECT s.reasoning FROM review_signals s WHERE s.task_id = p.task_id AND s.kind = ?1 "
      "ORDER BY s.created_at DESC LIMIT 1), p.left_text "
      "FROM task_progress p JOIN tasks t ON t.id = p.task_id WHERE {} ORDER BY p.last_seen DESC",
      filter_clause(filter));
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), text);
  if (!st) return {};
  st->bind(1, kProposedKind);
  return collect_rows<TaskProgress>(*st, [](RowReader& r) -> std::optional<TaskProgress> {
    TaskProgress p;
    p.task_id = r.text(0);
    p.artifact = r.text(1);
    p.tool = r.text(2);
    p.app_name = r.text(3);
    p.page_url = r.opt_text(4);
    p.first_seen = r.integer(5);
    p.last_seen = r.integer(6);
    p.active_ms = r.integer(7);
    p.sittings = r.integer(8);
    p.saved_at = r.opt_integer(9);
    p.state = r.text(10);
    p.signal_kind = r.opt_text(11);
    p.signal_evidence = r.opt_text(12);
    p.signal_at = r.opt_integer(13);
    p.signal_reason = r.opt_text(14);
    p.left_text = r.opt_text(15);
    return p;
  });
}

bool close_finished(const Storage& store, std::string_view task_id, std::string_view evidence, std::string_view understanding,
                             std::string_view signal_kind, int64_t signal_at) {
  if (!mark_task_auto_completed(store, task_id, evidence, understanding)) return false;
  auto guard = db_lock::lock(store.db());
  set_progress_signal(guard.conn(), task_id, "done", signal_kind, evidence, signal_at, signal_at);
  return true;
}

bool propose_finished(const Storage& store, std::string_view task_id, std::string_view description, std::string_view evidence,
                               std::string_view reasoning, std::string_view app_name, std::string_view signal_kind,
                               int64_t signal_at) {
  {
    auto guard = db_lock::lock(store.db());
    int64_t pending = 0;
    if (auto st = sql::prepare(guard.conn(), "SELECT COUNT(*) FROM review_signals WHERE task_id = ?1 "
                                             "AND kind = ?2 AND reviewed = 0")) {
      st->bind(1, task_id);
      st->bind(2, kProposedKind);
      if (st->step() == SQLITE_ROW) pending = st->int64(0);
    }
    if (pending > 0) return false;
  }
  log_review_signal(store, kProposedKind, task_id, description, evidence, app_name, std::nullopt, reasoning, std::nullopt);
  auto guard = db_lock::lock(store.db());
  set_progress_signal(guard.conn(), task_id, "looks_finished", signal_kind, evidence, signal_at, signal_at);
  return true;
}

void progress_not_yet(const Storage& store, std::string_view task_id) {
  try {
    mark_usage(store, "not_yet");
  } catch (const StorageError&) {
    // A lost usage mark must not keep the answer from landing.
  }
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  run_quiet(guard.conn(),
            "UPDATE task_progress SET state = 'in_progress', signal_kind = NULL, signal_evidence = NULL, "
            "updated_at = ?2 WHERE task_id = ?1",
            [&](sql::Stmt& st) {
              st.bind(1, task_id);
              st.bind(2, now);
            });
  run_quiet(guard.conn(),
            "UPDATE review_signals SET reviewed = 1, confirmed = 0 WHERE task_id = ?1 AND kind = ?2 AND reviewed = 0",
            [&](sql::Stmt& st) {
              st.bind(1, task_id);
              st.bind(2, kProposedKind);
            });
}

void progress_mark_done(const Storage& store, std::string_view task_id) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  run_quiet(guard.conn(), "UPDATE task_progress SET state = 'done', updated_at = ?2 WHERE task_id = ?1",
            [&](sql::Stmt& st) {
              st.bind(1, task_id);
              st.bind(2, now);
            });
}

// ---- commits ----

bool commit_advanced(const Storage& store, std::string_view task_id, std::string_view repository, std::string_view commit_label,
                              std::string_view did, std::string_view left, int64_t commit_time) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  if (!loop_is_live(conn, task_id)) return false;
  if (auto st = sql::prepare(conn, "SELECT state FROM task_progress WHERE task_id = ?1")) {
    st->bind(1, task_id);
    if (st->step() == SQLITE_ROW && st->text(0) == "looks_finished") return false;
  }
  std::string left_text = text::trim(left);
  std::string did_text = text::trim(did);
  std::string evidence =
      fmt::format("{}: {}", commit_label, did_text.empty() ? std::string(commit_label) : did_text);
  return run_quiet(conn,
                   "INSERT INTO task_progress (task_id, artifact, tool, app_name, first_seen, last_seen, active_ms, "
                   "sittings, state, signal_kind, signal_evidence, signal_at, left_text, updated_at) "
                   "VALUES (?1, ?2, 'git', ?2, ?3, ?3, 0, 1, 'in_progress', 'commit', ?4, ?3, ?5, ?6) "
                   "ON CONFLICT(task_id) DO UPDATE SET artifact = excluded.artifact, tool = 'git', "
                   "app_name = excluded.app_name, last_seen = MAX(task_progress.last_seen, excluded.last_seen), "
                   "state = 'in_progress', signal_kind = 'commit', signal_evidence = excluded.signal_evidence, "
                   "signal_at = excluded.signal_at, left_text = excluded.left_text, "
                   "updated_at = excluded.updated_at",
                   [&](sql::Stmt& st) {
                     st.bind(1, task_id);
                     st.bind(2, repository);
                     st.bind(3, commit_time);
                     st.bind(4, evidence);
                     if (left_text.empty()) st.bind_null(5);
                     else st.bind(5, left_text);
                     st.bind(6, now);
                   })
      .has_value();
}

bool commit_reported_finished(const Storage& store, std::string_view task_id, std::string_view description,
                                       std::string_view commit_label, std::string_view reason,
                                       std::string_view repository, bool close) {
  int64_t now = now_ms();
  {
    auto guard = db_lock::lock(store.db());
    run_quiet(guard.conn(),
              "INSERT INTO task_progress (task_id, artifact, tool, app_name, first_seen, last_seen, active_ms, "
              "sittings, state, updated_at) VALUES (?1, ?2, 'git', ?3, ?4, ?4, 0, 1, 'in_progress', ?4) "
              "ON CONFLICT(task_id) DO UPDATE SET last_seen = excluded.last_seen, updated_at = excluded.updated_at",
              [&](sql::Stmt& st) {
                st.bind(1, task_id);
                st.bind(2, repository);
                st.bind(3, repository);
                st.bind(4, now);
              });
  }
  std::string why = text::trim(reason);
  if (why.empty()) why = "A commit you made does this.";
  if (close) return close_finished(store, task_id, commit_label, why, "commit", now);
  return propose_finished(store, task_id, description, commit_label, why, repository, "commit", now);
}

int64_t forget_commit_advances(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  return run_quiet(guard.conn(), "DELETE FROM task_progress WHERE tool = 'git' AND state = 'in_progress' "
                                 "AND signal_kind = 'commit'")
      .value_or(0);
}

// ---- pages, posts and messages ----

namespace {

// After an automatic completion: the row becomes done with the signal, or is
// created done when the loop had none.
void write_done_row(sqlite3* conn, std::string_view task_id, std::string_view kind, std::string_view evidence,
                    int64_t signal_at, int64_t now, const std::function<void(sql::Stmt&)>& bind_insert,
                    std::string_view insert_text) {
  auto changed = set_progress_signal(conn, task_id, "done", kind, evidence, signal_at, now);
  if (changed.value_or(0) == 0) run_quiet(conn, insert_text, bind_insert);
}

}  // namespace

bool complete_from_screen(const Storage& store, std::string_view task_id, const ScreenPage& page, std::string_view quote) {
  std::string label = page_label(page.window_title, page.page_url);
  std::string evidence = quoted_evidence("seen on", label, quote, 140);
  std::string understanding = fmt::format("Finished: the page {} said so, seen on screen", label);
  if (!mark_task_auto_completed(store, task_id, evidence, understanding)) return false;
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  write_done_row(guard.conn(), task_id, "screen", evidence, page.ts, now,
                 [&](sql::Stmt& st) {
                   st.bind(1, task_id);
                   st.bind(2, label);
                   st.bind(3, page.app_name);
                   st.bind(4, page.page_url);
                   st.bind(5, page.ts);
                   st.bind(6, evidence);
                   st.bind(7, now);
                 },
                 "INSERT INTO task_progress (task_id, artifact, tool, app_name, page_url, first_seen, last_seen, "
                 "active_ms, sittings, state, signal_kind, signal_evidence, signal_at, updated_at) "
                 "VALUES (?1, ?2, 'browser', ?3, ?4, ?5, ?5, 0, 1, 'done', 'screen', ?6, ?5, ?7)");
  return true;
}

bool propose_from_screen(const Storage& store, std::string_view task_id, std::string_view description, const ScreenPage& page,
                                  std::string_view quote, std::string_view reasoning) {
  std::string label = page_label(page.window_title, page.page_url);
  {
    int64_t now = now_ms();
    auto guard = db_lock::lock(store.db());
    if (!loop_is_live(guard.conn(), task_id)) return false;
    run_quiet(guard.conn(),
              "INSERT OR IGNORE INTO task_progress (task_id, artifact, tool, app_name, page_url, first_seen, "
              "last_seen, active_ms, sittings, state, updated_at) "
              "VALUES (?1, ?2, 'browser', ?3, ?4, ?5, ?5, 0, 1, 'in_progress', ?6)",
              [&](sql::Stmt& st) {
                st.bind(1, task_id);
                st.bind(2, label);
                st.bind(3, page.app_name);
                st.bind(4, page.page_url);
                st.bind(5, page.ts);
                st.bind(6, now);
              });
  }
  return propose_finished(store, task_id, description, quoted_evidence("seen on", label, quote, 140), reasoning,
                          page.app_name, "screen", page.ts);
}

int64_t forget_screen_proposals(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto deleted = run_quiet(conn,
                           "DELETE FROM review_signals WHERE kind = ?1 AND reviewed = 0 AND evidence LIKE 'seen on %'",
                           [&](sql::Stmt& st) { st.bind(1, kProposedKind); });
  run_quiet(conn, "DELETE FROM task_progress WHERE signal_kind = 'screen' AND state = 'looks_finished' "
                  "AND tool = 'browser'");
  run_quiet(conn, "UPDATE task_progress SET state = 'in_progress', signal_kind = NULL, signal_evidence = NULL, "
                  "signal_at = NULL WHERE signal_kind = 'screen' AND state = 'looks_finished'");
  return deleted.value_or(0);
}

bool complete_from_social(const Storage& store, std::string_view task_id, std::string_view platform, std::string_view post_text,
                                   int64_t posted_at) {
  std::string evidence = quoted_evidence("posted on", platform, post_text, 120);
  std::string understanding = fmt::format("Finished: published on {}, seen on screen", platform);
  if (!mark_task_auto_completed(store, task_id, evidence, understanding)) return false;
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  write_done_row(guard.conn(), task_id, "posted", evidence, posted_at, now,
                 [&](sql::Stmt& st) {
                   st.bind(1, task_id);
                   st.bind(2, platform);
                   st.bind(3, posted_at);
                   st.bind(4, evidence);
                   st.bind(5, now);
                 },
                 "INSERT INTO task_progress (task_id, artifact, tool, app_name, first_seen, last_seen, active_ms, "
                 "sittings, state, signal_kind, signal_evidence, signal_at, updated_at) "
                 "VALUES (?1, ?2, ?2, ?2, ?3, ?3, 0, 1, 'done', 'posted', ?4, ?3, ?5)");
  return true;
}

bool propose_progress_finished(const Storage& store, std::string_view task_id, std::string_view description,
                                        std::string_view evidence, std::string_view reasoning,
                                        std::string_view app_name) {
  return propose_finished(store, task_id, description, evidence, reasoning, app_name, "mentioned", now_ms());
}

bool record_assistant_progress(const Storage& store, std::string_view task_id, std::string_view artifact, std::string_view tool,
                                        std::string_view app_name, int64_t start, int64_t end) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  std::optional<std::tuple<int64_t, int64_t, int64_t>> row;
  if (auto st = sql::prepare(conn, "SELECT last_seen, active_ms, sittings FROM task_progress WHERE task_id = ?1")) {
    st->bind(1, task_id);
    if (st->step() == SQLITE_ROW) {
      RowReader r{*st};
      std::tuple<int64_t, int64_t, int64_t> v{r.integer(0), r.integer(1), r.integer(2)};
      if (r.ok) row = v;
    }
  }
  if (!row) {
    return run_quiet(conn,
                     "INSERT INTO task_progress (task_id, artifact, tool, app_name, first_seen, last_seen, active_ms, "
                     "sittings, state, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, 'in_progress', ?8)",
                     [&](sql::Stmt& st) {
                       st.bind(1, task_id);
                       st.bind(2, artifact);
                       st.bind(3, tool);
                       st.bind(4, app_name);
                       st.bind(5, start);
                       st.bind(6, end);
                       st.bind(7, end - start);
                       st.bind(8, now);
                     })
               .value_or(0) > 0;
  }
  auto [last_seen, active_ms, sittings] = *row;
  if (end <= last_seen) return false;  // counted already
  if (start - last_seen > 600'000) {
    active_ms += end - start;
    sittings += 1;
  } else {
    active_ms += end - last_seen;
  }
  return run_quiet(conn,
                   "UPDATE task_progress SET last_seen = ?2, active_ms = ?3, sittings = ?4, updated_at = ?5 "
                   "WHERE task_id = ?1",
                   [&, &active_ms = active_ms, &sittings = sittings](sql::Stmt& st) {
                     st.bind(1, task_id);
                     st.bind(2, end);
                     st.bind(3, active_ms);
                     st.bind(4, sittings);
                     st.bind(5, now);
                   })
             .value_or(0) > 0;
}

bool agent_job_reported_finished(const Storage& store, std::string_view loop_id, std::string_view artifact,
                                          std::string_view app_name, std::optional<std::string_view> summary,
                                          std::string_view description, std::string_view reasoning) {
  int64_t now = now_ms();
  {
    auto guard = db_lock::lock(store.db());
    if (auto st = sql::prepare(guard.conn(),
                               "INSERT INTO task_progress (task_id, artifact, tool, app_name, first_seen, last_seen, "
                               "active_ms, sittings, state, updated_at) "
                               "VALUES (?1, ?2, 'agent', ?3, ?4, ?4, 0, 1, 'in_progress', ?4) "
                               "ON CONFLICT(task_id) DO UPDATE SET last_seen = excluded.last_seen, "
                               "updated_at = excluded.updated_at")) {
      st->bind(1, loop_id);
      st->bind(2, artifact);
      st->bind(3, app_name);
      st->bind(4, now);
      (void)st->run();
    }
  }
  std::string evidence = summary ? text::trim(*summary) : std::string();
  if (evidence.empty()) evidence = "An agent of yours finished this.";
  return propose_finished(store, loop_id, description, evidence, reasoning, app_name, "agent", now);
}

}  // namespace storage
