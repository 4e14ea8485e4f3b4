// Review signals, dismissal classes, the developer-work query and the
// noticed statuses that closing a loop settles.
#include "core/json.h"
#include "core/uuid.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/loops/tasks_second_inner.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

using namespace tasks_detail;

void log_review_signal(const Storage& store, std::string_view kind, std::string_view task_id, std::string_view description,
                                std::optional<std::string_view> evidence, std::string_view source_app_name,
                                std::optional<std::string_view> source_window_title,
                                std::optional<std::string_view> reasoning, std::optional<bool> confirmed) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "INSERT INTO review_signals (id, kind, task_id, description, evidence, source_app_name, "
                         "source_window_title, reasoning, created_at, confirmed) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!st) abort_call("failed to log review signal", st.error());
  st->bind(1, uuid::v4());
  st->bind(2, kind);
  st->bind(3, task_id);
  st->bind(4, description);
  bind_opt(*st, 5, evidence);
  st->bind(6, source_app_name);
  bind_opt(*st, 7, source_window_title);
  bind_opt(*st, 8, reasoning);
  st->bind(9, now);
  if (confirmed) st->bind(10, int64_t{*confirmed ? 1 : 0});
  else st->bind_null(10);
  if (auto r = st->run(); !r) abort_call("failed to log review signal", r.error());
}

bool has_unconfirmed_review_signal(const Storage& store, std::string_view kind, std::string_view task_id,
                                   std::string_view evidence) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT 1 FROM review_signals WHERE kind = ?1 AND task_id = ?2 AND evidence = ?3 "
                         "AND confirmed IS NULL LIMIT 1");
  if (!st) abort_call("failed to query review signals", st.error());
  st->bind(1, kind);
  st->bind(2, task_id);
  st->bind(3, evidence);
  const int rc = st->step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) abort_call("failed to query review signals", st->error());
  return rc == SQLITE_ROW;
}

std::optional<ReviewSignal> get_review_signal(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         fmt::format("SELECT {} FROM review_signals WHERE id = ?1", kReviewSignalColumns));
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return review_signal_from_row(*st);
}

std::string review_signal_json(const ReviewSignal& s) {
  jsonx::ordered_json j;
  j["id"] = s.id;
  j["kind"] = s.kind;
  j["task_id"] = s.task_id;
  j["description"] = s.description;
  j["evidence"] = jsonx::or_null(s.evidence);
  j["source_app_name"] = jsonx::or_null(s.source_app_name);
  j["source_window_title"] = jsonx::or_null(s.source_window_title);
  j["reasoning"] = jsonx::or_null(s.reasoning);
  j["created_at"] = s.created_at;
  j["reviewed"] = s.reviewed;
  j["confirmed"] = jsonx::or_null(s.confirmed);
  return jsonx::dump(j);
}

std::optional<ReviewSignal> review_signal_from_row(const sql::Stmt& row) {
  RowReader r{row};
  ReviewSignal s;
  s.id = r.text(0);
  s.kind = r.text(1);
  s.task_id = r.text(2);
  s.description = r.text(3);
  s.evidence = r.opt_text(4);
  s.source_app_name = r.opt_text(5);
  s.source_window_title = r.opt_text(6);
  s.reasoning = r.opt_text(7);
  s.created_at = r.integer(8);
  s.reviewed = r.integer(9) != 0;
  if (auto c = r.opt_integer(10)) s.confirmed = *c != 0;
  if (!r.ok) return std::nullopt;
  return s;
}

void mark_review_signal_reviewed(const Storage& store, std::string_view id, std::optional<bool> confirmed) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "UPDATE review_signals SET reviewed = 1, confirmed = COALESCE(?2, confirmed) WHERE id = ?1");
  if (!st) abort_call("failed to mark review signal reviewed", st.error());
  st->bind(1, id);
  if (confirmed) st->bind(2, int64_t{*confirmed ? 1 : 0});
  else st->bind_null(2);
  if (auto r = st->run(); !r) abort_call("failed to mark review signal reviewed", r.error());
}

void set_dismissal_classification(const Storage& store, std::string_view task_id, std::string_view classification,
                                           std::string_view reasoning) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "UPDATE tasks SET dismissal_classification = ?2, dismissal_reasoning = ?3, updated_at = ?4 "
                         "WHERE id = ?1");
  if (!st) abort_call("failed to set dismissal classification", st.error());
  st->bind(1, task_id);
  st->bind(2, classification);
  st->bind(3, reasoning);
  st->bind(4, now);
  if (auto r = st->run(); !r) abort_call("failed to set dismissal classification", r.error());
}

std::vector<UnwantedDismissal> unwanted_dismissals_since(const Storage& store, int64_t since) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT description, contact FROM tasks WHERE status = 'dismissed' "
                         "AND dismissal_classification = 'correct_unwanted' AND updated_at >= ?1");
  if (!st) return {};
  st->bind(1, since);
  return collect_rows<UnwantedDismissal>(*st, [](RowReader& r) -> std::optional<UnwantedDismissal> {
    return UnwantedDismissal{r.text(0), r.opt_text(1)};
  });
}

std::vector<TaskBrief> tasks_needing_dev_judgement(const Storage& store, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, description FROM tasks WHERE is_dev IS NULL AND status IN ('open','snoozed') "
                         "AND kind = 'task' ORDER BY created_at DESC LIMIT ?1");
  if (!st) return {};
  st->bind(1, limit);
  return collect_rows<TaskBrief>(*st, [](RowReader& r) -> std::optional<TaskBrief> {
    return TaskBrief{r.text(0), r.text(1)};
  });
}

size_t settle_statuses_matching_task(const Storage& store, std::string_view task_id) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  std::string description;
  std::optional<std::string> person_id, contact;
  {
    auto st = sql::prepare(conn, "SELECT description, person_id, contact FROM tasks WHERE id = ?1");
    if (!st) return 0;
    st->bind(1, task_id);
    if (st->step() != SQLITE_ROW) return 0;
    RowReader r{*st};
    description = r.text(0);
    person_id = r.opt_text(1);
    contact = r.opt_text(2);
    if (!r.ok) return 0;
  }
  if (!person_id && !contact) return 0;
  auto loop_words = content_words(description);
  std::vector<std::pair<std::string, std::string>> candidates;
  {
    auto st = sql::prepare(conn,
                           "SELECT name, status FROM world_entities WHERE status IS NOT NULL AND TRIM(status) != '' "
                           "AND ((?1 IS NOT NULL AND person_id = ?1) OR (?2 IS NOT NULL AND name = ?2 COLLATE NOCASE))");
    if (!st) return 0;
    bind_opt(*st, 1, person_id);
    bind_opt(*st, 2, contact);
    while (st->step() == SQLITE_ROW) {
      RowReader r{*st};
      auto name = r.text(0);
      auto status = r.text(1);
      if (r.ok) candidates.emplace_back(std::move(name), std::move(status));
    }
  }
  int64_t now = now_ms();
  size_t settled = 0;
  for (const auto& [name, status] : candidates) {
    if (word_overlap(loop_words, content_words(status)) < 0.5) continue;
    if (auto st = sql::prepare(conn, "INSERT INTO settled_statuses (name, status, settled_at, via) "
                                     "VALUES (?1, ?2, ?3, 'task_closed')")) {
      st->bind(1, name);
      st->bind(2, status);
      st->bind(3, now);
      (void)st->run();
    }
    ++settled;
  }
  return settled;
}

}  // namespace storage
