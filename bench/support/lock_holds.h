#pragma once
// The holds of the database lock the program's timing log noted (holds of
// 120 ms or more are noted), for benchmarks that report the longest.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/app_paths.h"

namespace lockholds {

// The longest hold noted after `from` bytes of the log, and where it was
// taken.
struct Hold {
  long ms = 0;
  char site[160] = {};
};

inline Hold longest_noted_hold(size_t from) {
  std::ifstream perf(app_paths::product_log_dir() / "perf.log");
  perf.seekg(static_cast<std::streamoff>(from));
  Hold longest;
  for (std::string line; std::getline(perf, line);) {
    auto at = line.find("held the lock ");
    if (at == std::string::npos) continue;
    const long ms = std::atol(line.c_str() + at + 14);
    if (ms <= longest.ms) continue;
    longest.ms = ms;
    const auto where = line.find(" at ", at);
    const std::string site = where == std::string::npos ? "" : line.substr(where + 4);
    std::snprintf(longest.site, sizeof longest.site, "%s", site.c_str());
  }
  return longest;
}

inline size_t perf_log_size() {
  std::error_code ec;
  auto n = std::filesystem::file_size(app_paths::product_log_dir() / "perf.log", ec);
  return ec ? 0 : static_cast<size_t>(n);
}

}  // namespace lockholds
