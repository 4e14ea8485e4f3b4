#include "core/log.h"
#include "core/log_stderr.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vlog {
namespace {
std::mutex g_mutex;
std::string* g_capture = nullptr;

void emit(const std::string& line) {
  std::lock_guard lock(g_mutex);
  if (g_capture) {
    g_capture->append(line);
    g_capture->push_back('\n');
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
}  // namespace

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // C1 controls (U+0080..U+009F), including NEL.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      // U+2028 / U+2029 line and paragraph separators.
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void print(std::string_view component, std::string_view text) {
  emit(fmt::format("[{}] {}", component, one_line(text)));
}

void raw(std::string_view line) { emit(one_line(line)); }

void raw_stderr(std::string_view line) {
  const std::string l = one_line(line) + "\n";
  std::lock_guard lock(g_mutex);
  std::fflush(stdout);
  std::fwrite(l.data(), 1, l.size(), stderr);
  std::fflush(stderr);
}

bool content_allowed() {
  const char* v = std::getenv("VELLORY_LOG_CONTENT");
  return v && std::string_view(v) == "1";
}

std::string content(std::string_view captured) {
  if (content_allowed()) return std::string(captured);
  return fmt::format("<{} bytes withheld>", captured.size());
}

Capture::Capture() {
  std::lock_guard lock(g_mutex);
  previous_ = g_capture;
  g_capture = &buffer_;
}
Capture::~Capture() {
  std::lock_guard lock(g_mutex);
  g_capture = previous_;
}
std::string Capture::text() const {
  std::lock_guard lock(g_mutex);
  return buffer_;
}

}  // namespace vlog
