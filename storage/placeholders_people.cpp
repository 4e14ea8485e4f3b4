#include "storage/placeholders_people.h"

#include <string>

#include "core/text.h"

// placeholder: replaced by the command surface's own test.
bool is_other_person(std::string_view user_first_name, std::string_view name) {
  std::string n = text::to_lower(text::trim(name));
  if (n.empty() || n == "you") return false;
  if (n.ends_with(")")) {
    auto open = n.rfind('(');
    if (open != std::string::npos && text::trim(std::string_view(n).substr(open + 1, n.size() - open - 2)) == "you")
      return false;
  }
  if (!user_first_name.empty()) {
    size_t i = 0;
    std::string first;
    while (i < n.size()) {
      size_t at = i;
      int32_t c = text::decode_next(n, i);
      if (text::is_white_space(c)) break;
      first.append(n, at, i - at);
    }
    if (first == user_first_name) return false;
  }
  return true;
}
