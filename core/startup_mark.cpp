#include "core/startup_mark.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/log.h"

namespace shell {

std::string mark_line(int64_t now_ms, int64_t elapsed_ms, std::string_view text) {
  return fmt::format("{} +{:>6} ms  {}\n", now_ms < 0 ? 0 : now_ms / 1000, elapsed_ms, vlog::one_line(text));
}

void startup_mark(std::string_view text) {
  static std::mutex mutex;
  static int64_t first_ns = -1;
  std::lock_guard lock(mutex);
  const auto& clock = vclock::get();
  int64_t now = clock.mono_ns();
  if (first_ns < 0) first_ns = now;
  int64_t elapsed_ms = (now - first_ns) / 1'000'000;
  // The file first: whoever reads a mark on standard output finds it in
  // the file too. The file is a convenience: failures to write it are
  // ignored.
  // Without a home there is no log folder to write to.
  if (!std::getenv("HOME")) {
    vlog::info("startup", "+{} ms {}", elapsed_ms, text);
    return;
  }
  int fd = app_paths::open_private_log(app_paths::product_log_dir() / "startup.log");
  if (fd >= 0) {
    std::string line = mark_line(clock.now_ms(), elapsed_ms, text);
    ssize_t w = ::write(fd, line.data(), line.size());
    (void)w;
    ::close(fd);
  }
  vlog::info("startup", "+{} ms {}", elapsed_ms, text);
}

}  // namespace shell
