// The meetings log: printed and appended to meetings.log.
#include "core/meeting_log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/log.h"

namespace meeting_transcribe {

namespace {
// One lock for both destinations, so a file line and its printed twin
// keep the same order.
std::mutex g_log_mutex;
}  // namespace

void log_meeting(std::string_view message) {
  std::lock_guard lock(g_log_mutex);
  vlog::raw(fmt::format("[meeting] {}", message));
  if (!std::getenv("HOME")) return;
  int fd = app_paths::open_private_log(app_paths::product_log_dir() / "meetings.log");
  if (fd < 0) return;
  const std::string line = fmt::format("{} {}\n", std::max<int64_t>(0, vclock::get().now_ms() / 1000), message);
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

void log_meeting_said(std::string_view prefix, std::string_view said) {
  log_meeting(fmt::format("{}{}", prefix, vlog::content(said)));
}

}  // namespace meeting_transcribe
