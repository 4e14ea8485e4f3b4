// The loop engine at size: deadline words per label against lower-casing
// the same label, the start-up re-read of 10k labels, and the similarity
// guards with 10k done loops. Targets: 10 us per label, 100 ms for the
// re-read, 10 ms for the guards.
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_db.h"

#include "core/db_lock.h"
#include "core/text.h"
#include "loops/tasks.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench_db::exec;
using bench_db::ms_since;

const char* kLabels[] = {"tomorrow",     "by 5pm",        "next friday",   "end of month",     "in 3 days",
                         "march 5",      "kal subah",     "ASAP please",   "Friday afternoon", "5/3/25",
                         "in 2 days at 5pm", "by end of next week", "tommorow!", "the 31st", "sometime soon"};
constexpr int64_t kNow = 1'736'900'000'000;

void seed(const storage::Storage& s, int n, const char* status, bool labelled) {
  std::string sql = "BEGIN;";
  for (int i = 0; i < n; ++i) {
    sql += fmt::format(
        "INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, updated_at, "
        "status, deadline_label, completed_by) VALUES ('{}-{}', 'Send the {} report number {} to team {}', 'Slack', "
        "'s', 'high', {}, {}, '{}', {}, {});",
        status, i, kLabels[i % 15], i, i % 97, kNow - i * 60'000LL, kNow, status,
        labelled ? fmt::format("'{}'", kLabels[i % 15]) : "NULL", i % 2 ? "'manual'" : "NULL");
  }
  exec(s, sql + "COMMIT;");
}

}  // namespace

int main() {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  // 1: deadline words.
  constexpr int kRounds = 20'000;
  size_t sink = 0;
  auto t0 = Clock::now();
  for (int r = 0; r < kRounds; ++r)
    for (const char* l : kLabels) sink += text::to_lower(l).size();
  double base_ms = ms_since(t0);
  t0 = Clock::now();
  for (int r = 0; r < kRounds; ++r)
    for (const char* l : kLabels) sink += tasks::deadline_ts_from_label(l, kNow + r).value_or(0) & 1;
  double parse_ms = ms_since(t0);
  const double per_label_us = parse_ms * 1000.0 / (kRounds * 15.0);
  fmt::print("deadline words: {:.2f} us per label (target <= 10), {:.1f}x lower-casing the label [{}]\n",
             per_label_us, parse_ms / base_ms, sink % 2);

  char tmpl[] = "/tmp/quillet-bench-loops-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  {
    auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'k'));
    // 2: the start-up re-read, 10k open labelled loops (half without a time).
    seed(s, 10'000, "open", true);
    exec(s, "UPDATE tasks SET deadline_ts = created_at WHERE rowid % 2 = 0");
    t0 = Clock::now();
    tasks::reread_deadlines(s);
    double first = ms_since(t0);
    t0 = Clock::now();
    tasks::reread_deadlines(s);
    double later = ms_since(t0);
    fmt::print("re-read of 10k labels: first start {:.1f} ms, later starts {:.1f} ms (target <= 100)\n", first, later);

    // 3: the guards with 10k done loops.
    exec(s, "DELETE FROM tasks");
    seed(s, 10'000, "done", false);
    const std::string candidate = "Send the quarterly budget report to the finance team";
    t0 = Clock::now();
    constexpr int kChecks = 20;
    int hits = 0;
    for (int i = 0; i < kChecks; ++i) {
      hits += storage::has_similar_open_task(s, candidate);
      hits += storage::has_recent_similar_task(s, candidate, kNow - 3'600'000);
      hits += storage::has_manually_closed_similar_task(s, candidate);
    }
    double guards = ms_since(t0) / kChecks;
    fmt::print("guards at 10k done loops: {:.2f} ms per candidate (target <= 10) [{}]\n", guards, hits);
  }
  fs::remove_all(dir);
  return 0;
}
