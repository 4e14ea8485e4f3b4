// Screen sources and page excerpts as the session store lists them.
#include "core/text.h"
#include "storage/sessions/sessions.h"

namespace storage {

std::vector<std::pair<std::string, int64_t>> strip_screen_prefix(std::vector<std::pair<std::string, int64_t>> sources) {
  for (auto& s : sources)
    while (s.first.starts_with("screen:")) s.first.erase(0, 7);
  return sources;
}

std::string page_excerpt(std::string_view page) {
  std::string kept;
  size_t start = 0;
  while (start <= page.size()) {
    size_t end = page.find('\n', start);
    std::string_view line = page.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.starts_with("URL: ")) {
      if (!kept.empty() || start > 0) kept += '\n';
      kept += line;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string out = text::trim(kept);
  // At most 600 characters, never cutting one in half.
  size_t chars = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;
    if (++chars > 600) return out.substr(0, i);
  }
  return out;
}

}  // namespace storage
