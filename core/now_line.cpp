// The NOW line of the prompts.
#include "core/now_line.h"

#include <time.h>

#include <fmt/format.h>

namespace commands {

std::string now_line(int64_t now_ms) {
  time_t secs = static_cast<time_t>(now_ms / 1000);
  struct tm local {};
  if (!localtime_r(&secs, &local)) return "";
  char buf[96];
  size_t n = strftime(buf, sizeof buf, "%A %-d %B %Y, %-I:%M %p", &local);
  const long off = local.tm_gmtoff;
  const long mag = off < 0 ? -off : off;
  return fmt::format("NOW: {} (UTC{}{:02}:{:02}).\n\n", std::string_view(buf, n), off < 0 ? '-' : '+', mag / 3600,
                     (mag % 3600) / 60);
}

}  // namespace commands
