// voice.log: one line per diagnostic, opened private and without following
// links because it carries what the user said when content logging is on.
#include "voice/voice_log.h"

#include <unistd.h>

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "core/app_paths.h"
#include "core/log.h"

namespace agent {

void voice_log(std::string_view text) {
  std::string line = vlog::one_line(text);
  vlog::raw(line);
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  int fd = app_paths::open_private_log(app_paths::product_log_dir() / "voice.log");
  if (fd < 0) return;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string out = fmt::format("{} {}\n", secs < 0 ? 0 : secs, line);
  [[maybe_unused]] auto n = ::write(fd, out.data(), out.size());
  ::close(fd);
}

void log_step(const vclock::Clock& clock, int64_t start_ns, std::string_view label) {
  int64_t ms = (clock.mono_ns() - start_ns) / 1'000'000;
  voice_log(fmt::format("[agent] start +{:>5} ms  {}", ms < 0 ? 0 : ms, label));
}

}  // namespace agent
