#include "app/shortcuts.h"

#include <cctype>
#include <vector>

namespace shell {

std::optional<Shortcut> parse_shortcut(std::string_view text) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == '+') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  parts.push_back(cur);
  Shortcut s;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p.empty()) return std::nullopt;
    bool last = i + 1 == parts.size();
    if (!last) {
      if (p == "alt" || p == "option") s.alt = true;
      else if (p == "ctrl" || p == "control") s.ctrl = true;
      else if (p == "shift") s.shift = true;
      else if (p == "super" || p == "cmd" || p == "command" || p == "meta" || p == "cmdorctrl") s.super = true;
      else return std::nullopt;
      continue;
    }
    bool single = p.size() == 1 && std::isalnum(static_cast<unsigned char>(p[0]));
    bool fkey = p.size() >= 2 && p.size() <= 3 && p[0] == 'f' && std::isdigit(static_cast<unsigned char>(p[1])) &&
                (p.size() == 2 || std::isdigit(static_cast<unsigned char>(p[2])));
    bool named = p == "space" || p == "enter" || p == "tab" || p == "escape" || p == "backspace";
    if (!single && !fkey && !named) return std::nullopt;
    s.key = p;
  }
  return s;
}

}  // namespace shell
