// Opening the database (key check, pragmas, the whole schema sequence) on an
// empty and on a 100k-event file; a cached setting read; an uncontended take
// of the database lock. Ends with two same-run ratios: the 100k-event open
// against the empty one, and the cached read against the lock take.
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/db_lock.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;

const std::string kKey(32, 'b');

fs::path scratch(const char* name) {
  auto dir = fs::temp_directory_path() / fmt::format("quillet-bench-{}-{}", name, ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void BM_OpenEmpty(benchmark::State& state) {
  auto dir = scratch("empty");
  int n = 0;
  for (auto _ : state) {
    auto s = storage::Storage::open_at(dir / fmt::format("v{}.db", n++), kKey);
    benchmark::DoNotOptimize(s);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_OpenEmpty)->Unit(benchmark::kMillisecond);

void BM_OpenWith100kEvents(benchmark::State& state) {
  auto dir = scratch("full");
  fs::path path = dir / "vellory.db";
  {
    auto s = storage::Storage::open_at(path, kKey);
    sqlite3* c = s.db().raw_conn();
    sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(c,
                       "INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
                       "VALUES (?1, 'Mail', 'ax', ?2, ?3, ?4)",
                       -1, &ins, nullptr);
    for (int i = 0; i < 100000; ++i) {
      std::string text = fmt::format("message {} about the quarterly report and the launch plan", i);
      sqlite3_bind_int64(ins, 1, 1'700'000'000'000 + i * 1000LL);
      sqlite3_bind_text(ins, 2, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, fmt::format("{:016x}", i).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 4, static_cast<int>(text.size()));
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
    s.checkpoint();
  }
  for (auto _ : state) {
    auto s = storage::Storage::open_at(path, kKey);
    benchmark::DoNotOptimize(s);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_OpenWith100kEvents)->Unit(benchmark::kMillisecond);

void BM_CachedSettingRead(benchmark::State& state) {
  auto dir = scratch("setting");
  auto s = storage::Storage::open_at(dir / "vellory.db", kKey);
  s.set_string_setting("briefing_hour", "8");
  for (auto _ : state) benchmark::DoNotOptimize(s.get_string_setting("briefing_hour"));
  fs::remove_all(dir);
}
BENCHMARK(BM_CachedSettingRead);

void BM_UncontendedLock(benchmark::State& state) {
  auto dir = scratch("lock");
  auto s = storage::Storage::open_at(dir / "vellory.db", kKey);
  for (auto _ : state) {
    auto guard = db_lock::lock(s.db());
    benchmark::DoNotOptimize(guard.conn());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_UncontendedLock);

// Prints what the console prints, and keeps each benchmark's time per
// iteration for the ratios.
class KeepTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime() * unit_ns(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  double ratio(const std::string& a, const std::string& b) const {
    auto x = times.find(a), y = times.find(b);
    return x == times.end() || y == times.end() || y->second <= 0 ? 0.0 : x->second / y->second;
  }

 private:
  static double unit_ns(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1;
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  KeepTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fmt::print("open of a 100k-event file: {:.2f}x the open of an empty one\n",
             reporter.ratio("BM_OpenWith100kEvents", "BM_OpenEmpty"));
  fmt::print("cached setting read: {:.2f}x an uncontended take of the database lock\n",
             reporter.ratio("BM_CachedSettingRead", "BM_UncontendedLock"));
  return 0;
}
