// Dictation's reading of a keyboard-shortcut hint shown inside an empty box.
#include "capture/shortcut_hint.h"

#include <string>

#include "core/text.h"

namespace dictate {

bool is_shortcut_hint(std::string_view t) {
  const std::string s = text::trim(t);
  if (text::char_count(s) >= 80) return false;
  const bool sign = s.find("\u2318") != std::string::npos || s.find("\u2325") != std::string::npos ||
                    s.find("\u2303") != std::string::npos;
  if (!sign) return false;
  const std::string low = text::to_lower(s);
  return low.find(" to ") != std::string::npos || low.starts_with("press ");
}

}  // namespace dictate
