// The write-ahead log through 100,000 job writes with capture off (nothing
// checkpoints between housekeeping passes). Prints the log's peak size on
// disk against its bound, and the time of the writes against the same
// writes with the engine's own automatic checkpoints (every 1000 pages),
// measured in the same run.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/db_lock.h"
#include "storage/jobs/jobs.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWrites = 100'000;

struct Run {
  double seconds = 0;
  uintmax_t peak = 0;
};

uintmax_t log_bytes(const fs::path& db) {
  std::error_code ec;
  const auto n = fs::file_size(db.string() + "-wal", ec);
  return ec ? 0 : n;
}

Run write_jobs(const fs::path& dir, bool engine_checkpoints) {
  fs::create_directories(dir);
  const fs::path file = dir / "vellory.db";
  auto s = storage::Storage::open_at(file, std::string(32, 'k'));
  if (engine_checkpoints) {
    auto guard = db_lock::lock(s.db());
    sqlite3_wal_autocheckpoint(guard.conn(), 1000);
  }
  Run run;
  const auto t0 = Clock::now();
  for (int i = 0; i < kWrites; ++i) {
    storage::enqueue_job(s, "embed_event", {{"event_id", i}, {"note", std::string(200, 'x')}});
    if (i % 100 == 0) run.peak = std::max(run.peak, log_bytes(file));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  run.peak = std::max(run.peak, log_bytes(file));
  return run;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quillet-bench-log-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  const Run engine = write_jobs(root / "engine", true);
  const Run bound = write_jobs(root / "bound", false);
  fs::remove_all(root);
  const double mb = 1024.0 * 1024.0;
  std::printf("[bench] %d job writes, capture off: log peak %.1f MB, bound %.0f MB (%.2f of it)\n", kWrites,
              bound.peak / mb, storage::kLogBoundBytes / mb, bound.peak / static_cast<double>(storage::kLogBoundBytes));
  std::printf("[bench] writes took %.2f s against %.2f s with the engine's automatic checkpoints (ratio %.2f; "
              "its log peak %.1f MB)\n",
              bound.seconds, engine.seconds, bound.seconds / engine.seconds, engine.peak / mb);
  return bound.peak <= static_cast<uintmax_t>(storage::kLogBoundBytes) ? 0 : 2;
}
