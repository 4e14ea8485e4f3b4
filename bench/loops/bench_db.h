#pragma once
// What the loop benchmarks share: a stopwatch in milliseconds and running
// seed SQL against the store, stopping the run when it fails.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "core/db_lock.h"
#include "storage/storage.h"

namespace bench_db {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline void exec(const storage::Storage& s, const std::string& sql) {
  auto guard = db_lock::lock(s.db());
  char* err = nullptr;
  if (sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    fmt::print(stderr, "sql failed: {}\n", err ? err : "?");
    sqlite3_free(err);
    exit(1);
  }
}

}  // namespace bench_db
