// The tray's diagnostic log: standard output and tray.log.
#include "commands/tray_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/log.h"
#include "platform/x11.h"

namespace dock {

namespace {

// The app in front, named by the WM_CLASS class of the active window (its
// title when it has none); empty when there is no display or no active
// window. The connection lives for one line only: clicks are rare, and a
// connection kept open would end the process when the X server goes.
std::string front_app_name() {
  auto workspace = x11::Workspace::open();
  if (!workspace) return {};
  auto w = (*workspace)->active_window();
  if (!w) return {};
  if (w->wm_class && !w->wm_class->empty()) return *w->wm_class;
  return w->title.value_or("");
}

}  // namespace

std::string tray_log_path() { return (app_paths::product_log_dir() / "tray.log").string(); }

void tray_log(std::string_view text) {
  vlog::raw(text);
  int fd = app_paths::open_private_log(tray_log_path());
  if (fd < 0) return;
  int64_t ms = vclock::get().now_ms();
  if (ms < 0) ms = 0;
  std::string line = fmt::format("{} [front: {}] {}\n", ms, vlog::one_line(front_app_name()), vlog::one_line(text));
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

}  // namespace dock
