#pragma once
// Processor time of processes on the desktop rig, from /proc, and the rig's
// windows by process: what the benchmarks that measure a watched app need.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/x11.h"
#include "tests/capture/rig.h"

namespace benchcpu {

// Whether the rig's desktop and keyring came up; says why not.
inline bool rig_ready(const rig::Desktop& desktop, rig::Keyring& keyring) {
  if (!desktop.ok()) {
    fmt::print(stderr, "no rig: {}\n", desktop.error());
    return false;
  }
  if (!keyring.ready()) {
    fmt::print(stderr, "the rig's keyring never came up\n");
    return false;
  }
  return true;
}

struct Usage {
  long long ticks = 0;  // own time, plus that of reaped children when asked
  std::string name;
};

// One /proc stat line; `reaped` adds the time of reaped children (a
// thread's line repeats the process's, so it is asked only of processes).
inline std::optional<Usage> usage_at(const std::string& stat_path, bool reaped) {
  std::ifstream in(stat_path);
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> f;
  for (std::string w; rest >> w;) f.push_back(w);
  // After the name: state is field 3, utime..cstime are fields 14..17.
  if (f.size() < 15) return std::nullopt;
  Usage u;
  u.name = stat.substr(open + 1, close - open - 1);
  for (int i = 11; i <= (reaped ? 14 : 12); ++i) u.ticks += std::atoll(f[static_cast<size_t>(i)].c_str());
  return u;
}

inline std::optional<Usage> usage(pid_t pid) { return usage_at(fmt::format("/proc/{}/stat", pid), true); }

inline double ticks_to_ms(long long ticks) {
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Processor time of one process over `span`, in ms (0 when it ended).
inline double own_ms(pid_t pid, std::chrono::seconds span) {
  const auto before = usage(pid);
  std::this_thread::sleep_for(span);
  const auto after = usage(pid);
  if (!before || !after) return 0;
  return ticks_to_ms(after->ticks - before->ticks);
}

// Milliseconds over `span` seconds as percent of one core.
inline double percent(double ms, std::chrono::seconds span) { return ms / (static_cast<double>(span.count()) * 10.0); }

// The process of the first window whose title holds `title`.
inline pid_t window_pid(const std::string& title) {
  auto ws = x11::Workspace::open();
  if (!ws) return 0;
  for (const auto& w : (*ws)->client_windows())
    if (w.pid > 0 && w.title && w.title->find(title) != std::string::npos) return w.pid;
  return 0;
}

// Makes the app's window the active one, as a click on it would.
inline bool bring_to_front(pid_t pid) {
  auto ws = x11::Workspace::open();
  if (!ws) return false;
  for (const auto& w : (*ws)->client_windows())
    if (w.pid == pid) return (*ws)->activate(w.id);
  return false;
}

// The machine's load average over the last minute.
inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

}  // namespace benchcpu
