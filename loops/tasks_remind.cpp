// The loop engine's clock: snoozed loops back on the list, notices before
// and after deadlines, on every housekeeping cycle.
#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "core/app.h"
#include "core/clock.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/notch.h"
#include "loops/tasks.h"
#include "loops/tasks_inner.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace tasks {
namespace {

// 4 h after the first reminder, 8 after the second, ... then every 24 h.
bool repeat_due(const storage::Task& t, int64_t now) {
  if (!t.last_reminded_at) return true;
  const int64_t interval = std::min<int64_t>(std::max<int64_t>(t.reminder_count, 1) * 14'400'000, 86'400'000);
  return now - *t.last_reminded_at >= interval;
}

std::mutex g_shower_mutex;
std::function<void(shell::App&, const storage::Task&)> g_shower;

void show_in_overlay(shell::App& app, const storage::Task& t) {
  std::function<void(shell::App&, const storage::Task&)> show;
  {
    std::lock_guard lock(g_shower_mutex);
    show = g_shower;
  }
  if (show) show(app, t);
}

}  // namespace

void set_reminder_shower(std::function<void(shell::App&, const storage::Task&)> show) {
  std::lock_guard lock(g_shower_mutex);
  g_shower = std::move(show);
}

void remind_due_tasks(shell::App& app) {
  auto storage_state = app.state<storage::Storage>();
  if (!storage_state) {
    vlog::info("tasks", "reminders skipped: {}", storage_state.error());
    return;
  }
  const storage::Storage& db = **storage_state;
  const int64_t now = vclock::get().now_ms();
  auto emit = emitter(app);

  auto woken = storage::wake_snoozed_tasks(db, now);
  if (!woken.empty()) {
    vlog::info("tasks", "{} snoozed task(s) back on the list", woken.size());
    (void)app.emit("tasks-changed");
  }
  auto guard = app.registry().try_state<guard::PrivacyGuard>();
  if (!guard || guard->state() != guard::GuardState::Active) return;

  for (const auto& t : woken) {
    notch::notify(emit, "task", "Reminder", fmt::format("Back from snooze: {}", t.description));
    storage::mark_task_reminded(db, t.id);
  }
  const int64_t minutes = std::clamp<int64_t>(db.get_int_setting("reminder_lead_minutes", 15), 0, 1440);
  for (const auto& t : storage::tasks_due_for_reminder(db, now, minutes * 60'000)) {
    // The store's query leaves the repeat interval to its caller.
    if (!repeat_due(t, now)) continue;
    std::string text;
    if (t.deadline_ts && now < *t.deadline_ts) {
      text = t.deadline_label ? fmt::format("{} (due {})", t.description, *t.deadline_label) : t.description;
    } else {
      if (storage::is_checkin_event(db, t.id)) continue;
      text = t.deadline_label ? fmt::format("{}\n (was due {})", t.description, *t.deadline_label) : t.description;
    }
    notch::notify(emit, "task", "Reminder", text);
    show_in_overlay(app, t);
    storage::mark_task_reminded(db, t.id);
  }
}

}  // namespace tasks
