// Lines of a text as the Markdown readers walk them.
#include "core/lines.h"

#include "core/text.h"

namespace text {

std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = s.substr(start, end - start);
    if (end < s.size() && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::string_view trim_end(std::string_view s) {
  size_t keep = 0;
  for (size_t i = 0; i < s.size();)
    if (!is_white_space(decode_next(s, i))) keep = i;
  return s.substr(0, keep);
}

}  // namespace text
