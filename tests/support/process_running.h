#pragma once
// Whether a process a test watches is still running, from /proc/PID/stat.
#include <sys/types.h>

#include <fstream>
#include <string>

namespace testsupport {

// Running, not merely a zombie waiting for whoever inherited it. Read by
// line: a process reaped while its stat is read fails the read with ESRCH,
// which a stream buffer iterator throws.
inline bool process_running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace testsupport
