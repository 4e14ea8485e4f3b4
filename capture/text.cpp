#include "capture/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/app_paths.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/atspi.h"

namespace capture {

namespace {

bool dropped(UChar32 c) {
  if ((c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD)) return true;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF)
    return true;
  if (c == 0xFFFC) return true;  // object replacement character
  if (c == '\t' || c == '\r' || c == '\n') return false;
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

void trim_trailing_spaces(std::string& out) {
  while (!out.empty() && out.back() == ' ') out.pop_back();
}

}  // namespace

std::string clean_text(std::string_view input) {
  const std::string s = text::sanitize_utf8(input);
  std::string out;
  out.reserve(s.size());
  bool space = false, line = false;
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0 || dropped(c)) continue;
    if (c == '\r' || c == '\n') {
      line = true;
      continue;
    }
    if (c == '\t' || u_isUWhiteSpace(c)) {
      space = true;
      continue;
    }
    if (line) {
      trim_trailing_spaces(out);
      if (!out.empty()) out += '\n';
    } else if (space && !out.empty() && out.back() != '\n') {
      out += ' ';
    }
    out.append(s, static_cast<size_t>(start), static_cast<size_t>(i - start));
    space = line = false;
  }
  trim_trailing_spaces(out);
  return out;
}

std::vector<std::string> line_previews(std::string_view t) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < t.size() && out.size() < 6) {
    size_t nl = t.find('\n', pos);
    std::string_view line = t.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? t.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::trim(line).empty()) continue;
    out.push_back(text::first_chars(line, 140));
  }
  return out;
}

std::optional<std::string> frontmost_app_name(ax::Accessibility& ax) {
  auto app = ax.front_app();
  if (!app) return std::nullopt;
  std::string name = clean_text(app->name);
  if (name.empty()) return std::nullopt;
  return name;
}

std::filesystem::path debug_dump_file() { return app_paths::product_log_dir() / "nimbo_debug_dump.log"; }
std::filesystem::path debug_dump_trigger_file() { return app_paths::product_log_dir() / "nimbo_debug_dump_app.txt"; }

void debug_dump_line(std::string_view line) {
  const std::string one = vlog::one_line(line);
  vlog::raw(one);
  int fd = app_paths::open_private_log(debug_dump_file());
  if (fd < 0) return;
  std::string buf = one + "\n";
  [[maybe_unused]] auto w = ::write(fd, buf.data(), buf.size());
  ::close(fd);
}

}  // namespace capture
