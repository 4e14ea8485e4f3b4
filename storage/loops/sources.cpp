// Where loops are taken from, and small projections of the loop table.
#include <array>

#include "core/app_names.h"
#include "core/text.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/loops/tasks_second_inner.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"
#include "storage/text_helpers/text_helpers.h"

namespace storage {

using namespace tasks_detail;

namespace {

// By canonical name; the app-name table adds each one's Linux names.
constexpr std::array<std::string_view, 21> kSourceApps = {
    "Slack",  "Messages", "WhatsApp", "Mail",    "Microsoft Teams", "Discord", "zoom.us",
    "Zoom",   "Microsoft Outlook",    "Outlook", "Telegram",        "Messenger", "Signal",
    "Pidgin", "Dino",     "HexChat",  "Polari",  "Quassel",         "Konversation", "Gajim", "Google Chat"};
constexpr std::array<std::string_view, 12> kSourceSites = {"WhatsApp",  "Gmail",   "Mail",      "Slack",
                                                           "Outlook",   "Microsoft Teams", "Teams", "Discord",
                                                           "Messenger", "Telegram", "LinkedIn", "Google Chat"};

std::vector<std::string> setting_list(const Storage& s, std::string_view key) {
  return split_trimmed(s.get_string_setting(key).value_or(""), ',');
}

std::vector<std::string> merged(std::span<const std::string_view> builtin, const std::vector<std::string>& more) {
  std::vector<std::string> out(builtin.begin(), builtin.end());
  for (const auto& m : more) {
    bool seen = false;
    for (const auto& o : out) seen = seen || equal_ascii_nocase(o, m);
    if (!seen) out.push_back(m);
  }
  return out;
}

}  // namespace

std::vector<std::string> get_task_source_apps(const Storage& store) {
  std::vector<std::string_view> builtin;
  for (auto a : kSourceApps)
    for (auto n : app_names::names_of(a)) builtin.push_back(n);
  return merged(builtin, setting_list(store, "task_source_apps"));
}

bool is_task_source_app(const Storage& store, std::string_view app_name) {
  if (app_names::among(app_name, kSourceApps)) return true;
  for (const auto& a : setting_list(store, "task_source_apps"))
    if (app_names::is(app_name, a)) return true;
  return false;
}

std::vector<std::string> get_task_source_sites(const Storage& store) { return setting_list(store, "task_source_sites"); }

std::vector<std::string> effective_task_source_sites(const Storage& store) {
  return merged(kSourceSites, get_task_source_sites(store));
}

std::vector<TaskMeta> open_task_meta(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT id, person_id, COALESCE(updated_at, created_at) FROM tasks "
                                       "WHERE status IN ('open', 'snoozed')");
  if (!st) return {};
  return collect_rows<TaskMeta>(*st, [](RowReader& r) -> std::optional<TaskMeta> {
    return TaskMeta{r.text(0), r.opt_text(1), r.integer(2)};
  });
}

std::vector<TaskDeadlineLabel> open_task_deadline_labels(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT id, deadline_label, created_at, deadline_ts FROM tasks "
                                       "WHERE status = 'open' AND deadline_label IS NOT NULL "
                                       "AND TRIM(deadline_label) != ''");
  if (!st) return {};
  return collect_rows<TaskDeadlineLabel>(*st, [](RowReader& r) -> std::optional<TaskDeadlineLabel> {
    return TaskDeadlineLabel{r.text(0), r.text(1), r.integer(2), r.opt_integer(3)};
  });
}

std::vector<TaskMissingDeadline> tasks_missing_deadline_ts(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT id, deadline_label, created_at FROM tasks WHERE deadline_ts IS NULL "
                                       "AND deadline_label IS NOT NULL AND TRIM(deadline_label) != ''");
  if (!st) abort_call("failed to prepare deadline backfill query", st.error());
  return collect_rows_or_abort<TaskMissingDeadline>(
      *st, "failed to query deadline backfill", [](RowReader& r) -> std::optional<TaskMissingDeadline> {
        return TaskMissingDeadline{r.text(0), r.text(1), r.integer(2)};
      });
}

std::vector<TrackedTask> tracked_tasks_for_thread(const Storage& store, std::string_view app_name, std::string_view key,
                                                           int64_t done_since) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT status, description FROM tasks WHERE (source_window_title = ?2 OR contact = ?2 "
                         "OR (source_window_title IS NULL AND source_app_name = ?1)) "
                         "AND (status IN ('open', 'snoozed') OR (status = 'done' AND created_at >= ?3)) "
                         "ORDER BY created_at ASC");
  if (!st) abort_call("failed to prepare tracked-tasks query", st.error());
  st->bind(1, app_name);
  st->bind(2, key);
  st->bind(3, done_since);
  return collect_rows_or_abort<TrackedTask>(*st, "failed to query tracked tasks",
                                            [](RowReader& r) -> std::optional<TrackedTask> {
                                              return TrackedTask{r.text(0), r.text(1)};
                                            });
}

std::vector<ClosedTask> recently_closed_tasks(const Storage& store, int64_t since) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(
      guard.conn(),
      "SELECT t.id, t.description, t.contact, t.person_id, t.status, t.dismissal_classification, "
      "COALESCE(t.completed_at, (SELECT MAX(ts) FROM world_events w WHERE w.commitment_id = t.id "
      "AND w.kind = 'commitment_dismissed'), t.updated_at) AS closed_at FROM tasks t "
      "WHERE t.status IN ('done', 'dismissed') AND COALESCE(t.completed_at, (SELECT MAX(ts) FROM world_events w "
      "WHERE w.commitment_id = t.id AND w.kind = 'commitment_dismissed'), t.updated_at) >= ?1");
  if (!st) return {};
  st->bind(1, since);
  return collect_rows<ClosedTask>(*st, [](RowReader& r) -> std::optional<ClosedTask> {
    return ClosedTask{r.text(0), r.text(1), r.opt_text(2), r.opt_text(3), r.text(4), r.opt_text(5), r.integer(6)};
  });
}

std::vector<ClosedTaskCount> closed_task_counts_since(const Storage& store, int64_t since) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT kind, source_app_name, status, COUNT(*) FROM tasks "
                         "WHERE status IN ('done', 'dismissed') AND COALESCE(completed_at, updated_at) >= ?1 "
                         "GROUP BY kind, source_app_name, status");
  if (!st) return {};
  st->bind(1, since);
  return collect_rows<ClosedTaskCount>(*st, [](RowReader& r) -> std::optional<ClosedTaskCount> {
    return ClosedTaskCount{r.text(0), r.text(1), r.text(2), r.integer(3)};
  });
}

}  // namespace storage
