// Markdown answers made plain for the chat panel and text messages.
#include <string>
#include <vector>

#include "core/text.h"
#include "loops/deliberation.h"

namespace deliberation {

namespace {

void remove_all(std::string& s, std::string_view what) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// *word* -> word; a star that opens nothing stays.
std::string unwrap_single_stars(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '*' && i + 1 < s.size() && !is_space(s[i + 1])) {
      size_t close = s.find('*', i + 1);
      if (close != std::string::npos && close > i + 1 && s[close - 1] != ' ') {
        out.append(s, i + 1, close - i - 1);
        i = close + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string table_row(std::string_view t) {
  std::string_view inner = t;
  while (!inner.empty() && inner.front() == '|') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '|') inner.remove_suffix(1);
  std::string out;
  size_t start = 0;
  while (start <= inner.size()) {
    size_t bar = inner.find('|', start);
    std::string cell = text::trim(inner.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (!cell.empty()) out += (out.empty() ? "" : ", ") + cell;
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

}  // namespace

std::string tidy_markdown(std::string_view input) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= input.size()) {
    size_t nl = input.find('\n', start);
    std::string_view raw = input.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string t = text::trim(raw);
    std::string line;
    if (t.starts_with("|")) {
      if (t.find_first_not_of("|-: ") == std::string::npos) {
        if (nl == std::string_view::npos) break;
        start = nl + 1;
        continue;
      }
      line = table_row(t);
    } else if (t.starts_with("#")) {
      line = text::trim(std::string_view(t).substr(t.find_first_not_of('#') == std::string::npos
                                                        ? t.size()
                                                        : t.find_first_not_of('#')));
    } else {
      line = t;
    }
    if (line.starts_with("* ")) line.replace(0, 2, "- ");
    remove_all(line, "**");
    remove_all(line, "__");
    lines.push_back(unwrap_single_stars(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::string out;
  bool blank_run = false;
  for (const auto& l : lines) {
    if (!text::trim(l).empty()) {
      out += l + "\n";
      blank_run = false;
    } else if (!blank_run) {
      out += l + "\n";
      blank_run = true;
    }
  }
  return text::trim(out);
}

}  // namespace deliberation
