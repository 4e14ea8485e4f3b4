// The daily usage figures at size: 1M usage marks, 200k loops and 1M
// captured events. Prints how long usage_daily_between (and the weekly
// counters) hold the database lock for one day's range, the longest wait of
// another thread for the lock meanwhile, and the ratio to one COUNT(*) over
// the marks measured in the same run.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/db_lock.h"
#include "storage/storage.h"
#include "storage/usage/usage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMarks = 1'000'000;
constexpr int kLoops = 200'000;
constexpr int kEvents = 1'000'000;
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kSpanDays = 30;
constexpr int kRuns = 7;
// 2023-11-14 00:00 UTC: the ranges end here.
constexpr int64_t kEnd = 1'699'920'000'000;
constexpr int64_t kStart = kEnd - kSpanDays * kDayMs;

const char* kKinds[] = {"observing_active", "observing_paused", "observing_off", "snoozed",      "not_yet",
                        "reminder_sent",    "paused",           "memory_miss",   "forget",       "screen:home",
                        "screen:loops",     "brief_delivered",  "reasoning_trouble", "people_merged"};
const char* kApps[] = {"Slack", "Mail", "Google Chrome", "Zoom", "Notes", "Nimbo Voice", "WhatsApp", "Cursor"};

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void exec(sqlite3* c, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(c, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
    std::exit(1);
  }
}

// Inserts n rows in one transaction through one prepared statement.
void seed(sqlite3* c, const char* sql, int n, const std::function<void(sqlite3_stmt*, int)>& bind) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(c, sql, -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(c));
    std::exit(1);
  }
  exec(c, "BEGIN");
  for (int i = 0; i < n; ++i) {
    bind(st, i);
    if (sqlite3_step(st) != SQLITE_DONE) {
      std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(c));
      std::exit(1);
    }
    sqlite3_reset(st);
  }
  exec(c, "COMMIT");
  sqlite3_finalize(st);
}

// An instant spread evenly over the span.
int64_t spread(int i, int n) { return kStart + static_cast<int64_t>(i) * (kSpanDays * kDayMs / n); }

struct Timed {
  double ms;          // median of the runs
  double wait_ms;     // longest wait of the prober
  double hold_ms;     // longest hold of the lock by anyone
  std::string hold_site;
};

// The median time of `work` over kRuns runs, the longest wait of a second
// thread that keeps taking the lock meanwhile, and the longest hold.
Timed timed(const storage::Storage& s, const std::function<void()>& work) {
  s.db().reset_longest_hold();
  std::atomic<bool> stop{false};
  double longest = 0;
  std::thread prober([&] {
    while (!stop) {
      auto t0 = Clock::now();
      { auto g = db_lock::lock(s.db()); }
      longest = std::max(longest, ms_since(t0));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<double> runs;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    work();
    runs.push_back(ms_since(t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  prober.join();
  const auto hold = s.db().longest_hold_for_tests();
  return {median(runs), longest, static_cast<double>(hold.ns) / 1e6, hold.site};
}

}  // namespace

int main() {
  auto dir = fs::temp_directory_path() / fmt::format("quillet-bench-usage-{}", ::getpid());
  fs::create_directories(dir);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  setenv("TZ", "UTC", 1);
  auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'b'));
  sqlite3* c = s.db().raw_conn();

  auto fill0 = Clock::now();
  seed(c, "INSERT INTO usage_marks (kind, at) VALUES (?1, ?2)", kMarks, [](sqlite3_stmt* st, int i) {
    sqlite3_bind_text(st, 1, kKinds[i % 14], -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, spread(i, kMarks));
  });
  seed(c,
       "INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, updated_at, "
       "kind, origin, status, completed_at, completed_by, completion_understanding) "
       "VALUES (?1, 'Send the numbers', ?2, 's', 'high', ?3, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
       kLoops, [](sqlite3_stmt* st, int i) {
         const std::string id = fmt::format("task-{}", i);
         sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
         sqlite3_bind_text(st, 2, kApps[i % 8], -1, SQLITE_STATIC);
         const int64_t created = spread(i, kLoops);
         sqlite3_bind_int64(st, 3, created);
         sqlite3_bind_text(st, 4, i % 5 == 0 ? "reply" : "task", -1, SQLITE_STATIC);
         if (i % 7 == 0)
           sqlite3_bind_text(st, 5, "call", -1, SQLITE_STATIC);
         else
           sqlite3_bind_null(st, 5);
         const bool done = i % 3 == 0;
         sqlite3_bind_text(st, 6, done ? "done" : "open", -1, SQLITE_STATIC);
         if (done) {
           sqlite3_bind_int64(st, 7, created + (i % 50) * 3'600'000LL);
           sqlite3_bind_text(st, 8, i % 2 ? "auto" : "user", -1, SQLITE_STATIC);
           sqlite3_bind_text(st, 9, "Finished: sent the file", -1, SQLITE_STATIC);
         } else {
           sqlite3_bind_null(st, 7);
           sqlite3_bind_null(st, 8);
           sqlite3_bind_null(st, 9);
         }
       });
  seed(c,
       "INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
       "VALUES (?1, ?2, 'ax', 'captured', ?3, 8)",
       kEvents, [](sqlite3_stmt* st, int i) {
         sqlite3_bind_int64(st, 1, spread(i, kEvents));
         sqlite3_bind_text(st, 2, kApps[i % 8], -1, SQLITE_STATIC);
         sqlite3_bind_int64(st, 3, i);
       });
  s.checkpoint();
  std::printf("seeded %d marks, %d loops and %d events in %.1f s\n", kMarks, kLoops, kEvents, ms_since(fill0) / 1000);

  const int64_t day_from = kEnd - kDayMs;
  const Timed count = timed(s, [&] {
    auto g = db_lock::lock(s.db());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(g.conn(), "SELECT COUNT(*) FROM usage_marks", -1, &st, nullptr);
    sqlite3_step(st);
    sqlite3_finalize(st);
  });
  const Timed one_kind = timed(s, [&] {
    auto g = db_lock::lock(s.db());
    storage::count_marks(g.conn(), "snoozed", day_from, kEnd);
  });
  storage::DailyUsage last;
  const Timed daily = timed(s, [&] { last = storage::usage_daily_between(s, day_from, kEnd); });
  const Timed weekly = timed(s, [&] { storage::usage_counts_between(s, kEnd - 7 * kDayMs, kEnd); });
  const Timed grouped = timed(s, [&] {
    auto g = db_lock::lock(s.db());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(g.conn(), "SELECT kind, COUNT(*) FROM usage_marks WHERE at >= ?1 AND at < ?2 GROUP BY kind", -1,
                       &st, nullptr);
    sqlite3_bind_int64(st, 1, day_from);
    sqlite3_bind_int64(st, 2, kEnd);
    while (sqlite3_step(st) == SQLITE_ROW) {
    }
    sqlite3_finalize(st);
  });

  const Timed tokens = timed(s, [&] {
    (void)storage::add_token_usage_full(s, "2023-11-13", "claude", "chat", 1200, 300, 0, 250, 1);
    (void)storage::token_usage_since(s, "2023-10-14");
  });

  std::printf("one day: %lld loops created, %lld captures, %lld minutes active\n",
              static_cast<long long>(last.tasks_created), static_cast<long long>(last.captures),
              static_cast<long long>(last.minutes_active));
  std::printf("baseline, SELECT COUNT(*) FROM usage_marks: %.2f ms (longest wait for the lock %.2f ms)\n", count.ms,
              count.wait_ms);
  std::printf("one marks count of a day: %.2f ms (%.2fx the baseline)\n", one_kind.ms, one_kind.ms / count.ms);
  auto report = [&](const char* what, const Timed& t) {
    std::printf("%s: %.2f ms (%.2fx the baseline); longest hold of the lock %.2f ms at %s; longest wait meanwhile "
                "%.2f ms\n",
                what, t.ms, t.ms / count.ms, t.hold_ms, t.hold_site.c_str(), t.wait_ms);
  };
  report("usage_daily_between, one day", daily);
  report("usage_counts_between, one week", weekly);
  std::printf("for comparison, every mark kind of the day in one grouped scan: %.2f ms (%.1fx the baseline)\n",
              grouped.ms, grouped.ms / count.ms);
  report("token usage, one day's upsert and the rows since a month ago", tokens);
  fs::remove_all(dir);
  return 0;
}
