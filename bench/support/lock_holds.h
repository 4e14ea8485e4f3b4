#pragma once
// The holds of the database lock the program's timing log noted (holds of
// 120 ms or more are noted), for benchmarks that report the longest.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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

// Each site's longest noted hold after `from` bytes of the log, longest
// first.
inline std::vector<Hold> noted_holds_by_site(size_t from) {
  std::ifstream perf(app_paths::product_log_dir() / "perf.log");
  perf.seekg(static_cast<std::streamoff>(from));
  std::map<std::string, long> longest;
  for (std::string line; std::getline(perf, line);) {
    auto at = line.find("held the lock ");
    if (at == std::string::npos) continue;
    const long ms = std::atol(line.c_str() + at + 14);
    const auto where = line.find(" at ", at);
    long& seen = longest[where == std::string::npos ? "" : line.substr(where + 4)];
    seen = std::max(seen, ms);
  }
  std::vector<Hold> out;
  for (const auto& [site, ms] : longest) {
    Hold h;
    h.ms = ms;
    std::snprintf(h.site, sizeof h.site, "%s", site.c_str());
    out.push_back(h);
  }
  std::sort(out.begin(), out.end(), [](const Hold& a, const Hold& b) { return a.ms > b.ms; });
  return out;
}

inline size_t perf_log_size() {
  std::error_code ec;
  auto n = std::filesystem::file_size(app_paths::product_log_dir() / "perf.log", ec);
  return ec ? 0 : static_cast<size_t>(n);
}

}  // namespace lockholds
