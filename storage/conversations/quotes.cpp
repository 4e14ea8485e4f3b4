// The comparable form of a quoted line, as matched against message texts.
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/storage.h"

namespace storage {

std::string comparable_text(std::string_view line) {
  std::string_view body = line;
  if (auto sep = line.find(": "); sep != std::string_view::npos && sep >= 1 && sep <= 4) {
    std::string_view prefix = line.substr(0, sep);
    bool label = prefix[0] >= 'A' && prefix[0] <= 'Z';
    for (size_t i = 1; i < prefix.size() && label; ++i) label = prefix[i] >= '0' && prefix[i] <= '9';
    if (label) body = line.substr(sep + 2);
  }
  // Strip white space, straight and curly double quotes and the ellipsis
  // from both ends, repeatedly.
  std::string s(body);
  auto strip_once = [&s]() {
    std::string before = s;
    s = text::trim(s);
    for (std::string_view q : {"\"", "\u201C", "\u201D", "\u2026"}) {
      while (s.starts_with(q)) s.erase(0, q.size());
      while (s.ends_with(q)) s.erase(s.size() - q.size());
    }
    return s != before;
  };
  while (strip_once()) {
  }
  std::string joined;
  for (const auto& w : text::split_white(s)) {
    if (!joined.empty()) joined.push_back(' ');
    joined += w;
  }
  return text::to_lower(joined);
}

}  // namespace storage
