#include "platform/processes.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace processes {

namespace {

struct Stat {
  char state = '?';
  uint64_t started = 0;
};

// The state and start time from /proc/PID/stat. The command name sits in
// parentheses and may itself hold spaces and ")", so the fields are read
// after the last ")".
std::optional<Stat> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  Stat s;
  std::string field;
  // Field 3 is the state; field 22 the start time.
  if (!(rest >> s.state)) return std::nullopt;
  for (int i = 4; i < 22; ++i)
    if (!(rest >> field)) return std::nullopt;
  if (!(rest >> s.started)) return std::nullopt;
  return s;
}

}  // namespace

std::vector<Process> own_named(std::initializer_list<std::string_view> names) {
  std::vector<Process> out;
  const uid_t me = ::getuid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != me) continue;
    std::ifstream comm_file(entry.path() / "comm");
    std::string comm;
    if (!std::getline(comm_file, comm)) continue;
    bool named = false;
    for (auto n : names) named = named || comm == n;
    if (!named) continue;
    auto s = read_stat(pid);
    if (!s || s->state == 'Z' || s->state == 'X') continue;
    out.push_back({pid, s->started});
  }
  return out;
}

bool terminate(const Process& process) {
  auto s = read_stat(process.pid);
  if (!s || s->started != process.started) return false;
  return ::kill(process.pid, SIGTERM) == 0;
}

bool lower_this_thread() {
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  const bool cpu = setpriority(PRIO_PROCESS, tid, 19) == 0;
  // The lowest level of the disk scheduler's best-effort class (no libc
  // wrapper): the idle class could starve the work outright on a busy disk.
  constexpr int kWhoProcess = 1, kClassBestEffort = 2, kLowest = 7, kClassShift = 13;
  const bool disk = syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(tid),
                            (kClassBestEffort << kClassShift) | kLowest) == 0;
  return cpu && disk;
}

bool maps_library(pid_t pid, std::string_view prefix) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.rfind('/');
    if (slash != std::string::npos && std::string_view(line).substr(slash + 1).starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace processes
