#include "capture/debug_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include <fmt/format.h>

#include "capture/text.h"
#include "capture/tree.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/permissions.h"

namespace capture {

namespace {

// Captured text in the debug form: quoted, and only when content logging
// is allowed.
std::string debug_form(std::string_view s) { return fmt::format("\"{}\"", vlog::content(s)); }

}  // namespace

void dump_window(ax::Accessibility& ax, std::string_view label, const ax::Element& window) {
  auto title = ax.string_attr(window, "AXTitle");
  auto kids = ax.children(window);
  WindowRead r = read_window_tree(ax, window);
  std::string preview = "[";
  for (size_t i = 0; i < r.texts.size() && i < 5; ++i) preview += (i ? ", " : "") + debug_form(r.texts[i]);
  preview += "]";
  debug_dump_line(fmt::format(
      "[debug-dump] {}: title={} top_level_children={} nodes={} fragments={} web_area_fragments={} preview={}", label,
      title ? fmt::format("Some({})", debug_form(*title)) : std::string("None"), kids ? kids->size() : 0, r.nodes,
      r.texts.size(), r.web_area_fragments, preview));
}

void ax_debug_dump(ax::Accessibility& ax, std::string_view target) {
  const std::string want = text::to_lower(target);
  for (const auto& app : ax.running_apps()) {
    if (text::to_lower(app.name).find(want) == std::string::npos) continue;
    debug_dump_line(
        fmt::format("[debug-dump] found \"{}\" at pid={}, trusted(live)={}", target, app.pid,
                    permissions::check_accessibility()));
    auto element = ax.application(app.pid);
    if (!element) {
      debug_dump_line(fmt::format("[debug-dump] could not make an accessibility element from pid {} for \"{}\"",
                                  app.pid, target));
      return;
    }
    if (auto w = ax.focused_window(*element)) dump_window(ax, "FOCUSED", *w);
    else debug_dump_line("[debug-dump] AXFocusedWindow read Ok, but empty");
    auto wins = ax.windows(*element);
    if (!wins) {
      debug_dump_line(fmt::format("[debug-dump] AXWindows read FAILED: {}", wins.error()));
      return;
    }
    debug_dump_line(fmt::format("[debug-dump] raw AXWindows: {} entries", wins->size()));
    for (size_t i = 0; i < wins->size(); ++i) {
      auto role = ax.string_attr((*wins)[i], "AXRole");
      dump_window(ax, fmt::format("raw[{}] role={}", i, role ? *role : std::string("<unreadable>")), (*wins)[i]);
    }
    return;
  }
  debug_dump_line(fmt::format("[debug-dump] no running app matching \"{}\"", target));
}

std::optional<std::string> debug_dump_target() {
  const auto path = debug_dump_trigger_file();
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size <= 4096) {
    std::string buf(static_cast<size_t>(st.st_size), '\0');
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) {
      buf.resize(static_cast<size_t>(n));
      std::string t = text::trim(buf);
      if (!t.empty()) out = t;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace capture
