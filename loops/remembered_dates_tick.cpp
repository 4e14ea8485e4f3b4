// Remembered birthdays and anniversaries become loops on the day before
// and on the day itself.
#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/notch.h"
#include "core/text.h"
#include "core/timeref.h"
#include "loops/remembered_dates.h"
#include "loops/tasks.h"
#include "loops/tasks_inner.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace remembered_dates {
namespace {

constexpr int64_t kRecentMs = 1'728'000'000;  // 20 days

// The month and day in that year; 29 February in a common year is the 28th.
timeref::Date in_year(int32_t year, const MonthDay& md) {
  timeref::Date d{year, md.month, md.day};
  if (!timeref::date_exists(d)) d.day -= 1;
  return d;
}

}  // namespace

void tick(shell::App& app) {
  auto storage_state = app.state<storage::Storage>();
  if (!storage_state) return;
  const storage::Storage& storage = **storage_state;
  tick_rows(app, storage, storage::known_dates(storage), vclock::get().now_ms());
}

int tick_rows(shell::App& app, const storage::Storage& storage, const std::vector<storage::KnownDate>& rows,
              int64_t now_ms) {
  const auto today = tasks::local_date_of(now_ms);
  if (!today) return 0;
  const int64_t today_n = timeref::day_number_of(*today);
  int added = 0;
  for (const auto& row : rows) {
    auto md = parse_month_day(row.value);
    if (!md) continue;
    timeref::Date when = in_year(today->year, *md);
    if (timeref::day_number_of(when) < today_n) when = in_year(today->year + 1, *md);
    const int64_t days_away = timeref::day_number_of(when) - today_n;
    if (days_away > 1) continue;
    const std::string description = row.kind == "anniversary"
                                        ? fmt::format("Wish {} a happy anniversary", row.display_name)
                                        : fmt::format("Wish {} a happy birthday", row.display_name);
    if (storage::has_recent_similar_task_for_person(storage, row.person_id, description, now_ms - kRecentMs)) continue;
    const char* day_word = days_away == 0 ? "today" : "tomorrow";
    const std::string source = row.source_excerpt && !text::trim(*row.source_excerpt).empty() ? *row.source_excerpt
                                                                                               : row.value;
    storage::NewTask task;
    task.description = description;
    task.source_app_name = row.app_name.value_or("Quillet");
    task.source_snippet = source;
    task.source_line = source;
    task.deadline_ts = tasks::end_of_local_day(when);
    task.deadline_label = row.value;
    task.confidence = "high";
    task.reasoning = fmt::format("{}'s {} is {}, {}. Nimbo remembered it from what was said.", row.display_name,
                                 row.kind, day_word, row.value);
    task.at = now_ms;
    const auto stored = storage::insert_task_at(storage, task);
    storage::set_task_person(storage, stored.id, row.person_id, row.display_name, "task");
    storage::set_task_origin(storage, stored.id, "date");
    vlog::info("dates", "{} {} {}: loop added", vlog::content(row.display_name), row.kind, day_word);
    notch::notify(tasks::emitter(app), "task", "Nimbo noticed a task", description);
    (void)app.emit("tasks-changed");
    ++added;
  }
  return added;
}

}  // namespace remembered_dates
