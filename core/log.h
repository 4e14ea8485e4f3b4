#pragma once
// One-line diagnostics on standard output: "[component] text".
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vlog {

// Replaces control characters (line breaks, escapes, DEL, C1) so one
// diagnostic always stays one line.
std::string one_line(std::string_view text);

// Prints "[component] text" and a line break, atomically per line.
void print(std::string_view component, std::string_view text);

template <class... Args>
void info(std::string_view component, fmt::format_string<Args...> f, Args&&... args) {
  print(component, fmt::format(f, std::forward<Args>(args)...));
}

// Prints a line exactly as given (after one_line), for lines whose whole
// text is fixed elsewhere ("[rename] ...").
void raw(std::string_view line);

// Captured text may reach a log only when VELLORY_LOG_CONTENT=1; otherwise
// this yields a marker with the length.
bool content_allowed();
std::string content(std::string_view captured);

// Tests capture what would be printed. Captures nest: the newest one takes
// the lines while it lives, then the one before it takes them again.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string text() const;

 private:
  std::string buffer_;
  std::string* previous_;
};

}  // namespace vlog
