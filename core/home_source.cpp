// The source key of an app or site name: the first rule that matches the
// lower-cased name.
#include "core/home_source.h"

#include <algorithm>
#include <initializer_list>

#include "core/text.h"

namespace home {

std::string source_of(std::string_view app_or_site) {
  const std::string n = text::to_lower(app_or_site);
  auto has = [&n](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&n](std::string_view w) { return n.find(w) != std::string::npos; });
  };
  if (has({"calendar", "calendly"})) return "calendar";
  if (has({"gmail", "outlook"}) || n == "mail") return "gmail";
  if (has({"drive", "docs", "sheets", "slides"})) return "drive";
  if (has({"github"})) return "github";
  if (has({"slack"})) return "slack";
  if (has({"whatsapp"})) return "whatsapp";
  if (has({"linkedin"})) return "linkedin";
  if (has({"meet", "zoom", "teams"})) return "meet";
  return "memory";
}

}  // namespace home
