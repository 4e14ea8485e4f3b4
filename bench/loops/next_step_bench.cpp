// The next step and the check-in tick at size, with no model: the
// next-step context for three people over 10k loops (target 50 ms), and an
// idle check-in tick over the same 10k loops (target: the lock held at most
// 5 ms at a time). The tick takes the lock once per store read, so each of
// its reads is timed on its own as well as the whole tick. All figures are
// printed against a plain read of the 10k loop rows in the same run.
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench_db.h"

#include "app/headless_shell.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "core/guard.h"
#include "loops/checkin.h"
#include "loops/next_step.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench_db::exec;
using bench_db::ms_since;
constexpr int64_t kNow = 1'736'900'000'000;
constexpr int64_t kDay = 86'400'000;

const char* kNames[] = {"Mira Shah", "Tom Reed", "Ann Lee", "Ravi Kumar", "Jo March", "Lena Fox", "Omar Aziz"};

// 10k loops: open, done and snoozed, with contacts, some deadlines long past
// (already judged, so an idle tick has nothing to ask the model).
void seed(const storage::Storage& s) {
  std::string sql = "BEGIN;";
  for (int i = 0; i < 10'000; ++i) {
    const bool done = i % 3 == 0;
    const int64_t created = kNow - (i % 90) * kDay - i;
    sql += fmt::format(
        "INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, updated_at, "
        "status, contact, kind, completed_at, deadline_ts) VALUES ('t{0}', 'Send {1} the report number {0}', 'Slack', "
        "'s', 'high', {2}, {2}, '{3}', '{1}', '{4}', {5}, {6});",
        i, kNames[i % 7], created, done ? "done" : "open", i % 5 ? "task" : "followup",
        done ? std::to_string(kNow - (i % 10) * kDay) : "NULL",
        i % 4 == 0 ? std::to_string(kNow - 200 * kDay - i) : "NULL");
  }
  exec(s, sql + "COMMIT;");
}

// The plain read every figure is compared with.
double read_rows_ms(const storage::Storage& s, int rounds) {
  auto t0 = Clock::now();
  size_t rows = 0;
  for (int r = 0; r < rounds; ++r) {
    auto guard = db_lock::lock(s.db());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(guard.conn(), "SELECT id, description, status, contact, deadline_ts, created_at FROM tasks",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) rows += sqlite3_column_bytes(st, 1) > 0;
    sqlite3_finalize(st);
  }
  if (rows == 0) fmt::print(stderr, "no rows read\n");
  return ms_since(t0) / rounds;
}

}  // namespace

int main() {
  setenv("TZ", "UTC", 1);
  tzset();
  vclock::ManualClock clock(kNow);
  vclock::install(&clock);
  char tmpl[] = "/tmp/quillet-bench-next-step-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  {
    auto s = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", std::string(32, 'k')));
    seed(*s);
    const double base = read_rows_ms(*s, 20);

    constexpr int kRounds = 20;
    const next_step::Moment moment{"k", "The call went well, Mira wants the report by Friday.", "", {}, "answer"};
    const std::vector<std::string> people{"Mira Shah", "Tom Reed", "Ann Lee"};
    size_t items = 0;
    auto t0 = Clock::now();
    for (int r = 0; r < kRounds; ++r) items = next_step::gather_context(*s, moment, people, kNow).items.size();
    const double context_ms = ms_since(t0) / kRounds;
    fmt::print("gather_context, 3 people over 10k loops: {:.2f} ms per call (target <= 50), {:.1f}x reading the "
               "loop rows [{} items]\n",
               context_ms, context_ms / base, items);

    shell::HeadlessApp app;
    app.registry().manage(s);
    app.registry().manage(std::make_shared<guard::PrivacyGuard>());
    checkin::TickState state;
    checkin::tick(app, state, 30.0, kNow);  // the first tick judges nothing new either; warm the cache
    double worst = 0, total = 0;
    for (int r = 0; r < kRounds; ++r) {
      auto t = Clock::now();
      checkin::tick(app, state, 30.0, kNow + r * 15'000);
      const double ms = ms_since(t);
      worst = std::max(worst, ms);
      total += ms;
    }
    fmt::print("idle check-in tick over 10k loops: {:.2f} ms per tick, worst {:.2f} ms, {:.1f}x reading the loop "
               "rows\n",
               total / kRounds, worst, (total / kRounds) / base);
    // The tick's reads, each one hold of the lock.
    auto hold = [&](const char* name, auto read) {
      double longest = 0;
      for (int r = 0; r < kRounds; ++r) {
        auto t = Clock::now();
        read();
        longest = std::max(longest, ms_since(t));
      }
      fmt::print("  lock held by {}: {:.2f} ms at most (target <= 5), {:.1f}x reading the loop rows\n", name,
                 longest, longest / base);
    };
    hold("checkin_candidates", [&] { return storage::checkin_candidates(*s, kNow).size(); });
    hold("checkin_moment_candidates", [&] { return storage::checkin_moment_candidates(*s, kNow).size(); });
    hold("checkins_in_progress", [&] { return storage::checkins_in_progress(*s).size(); });
  }
  vclock::install(nullptr);
  fs::remove_all(dir);
  return 0;
}
