#include "capture/placeholders_loops.h"

#include <array>

#include "core/text.h"

namespace capture {

// placeholder: replaced by the capture engine's list of messaging views;
// until then the names it is known to hold.
bool is_messaging_view(std::string_view window_title) {
  static constexpr std::array<std::string_view, 8> kViews = {
      "messages", "direct messages", "chat", "chats", "conversations", "inbox", "new message", "notifications"};
  std::string t = text::to_lower(text::trim(window_title));
  for (auto v : kViews)
    if (t == v) return true;
  return false;
}

std::string undouble_title(std::string_view window_title) {
  std::string t = text::trim(window_title);
  size_t n = text::char_count(t);
  if (n >= 4 && n % 2 == 0) {
    std::string first = text::first_chars(t, n / 2);
    if (std::string_view(t).substr(first.size()) == first) return first;
  }
  return t;
}

}  // namespace capture
