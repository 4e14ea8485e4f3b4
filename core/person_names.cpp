// Name tests and list clean-up rules shared by the stores and the commands.
#include "core/person_names.h"

#include <algorithm>

#include "core/text.h"

namespace person_names {

namespace {

constexpr std::string_view kPlainMarks = " .,:;!?()/@#+-";

}  // namespace

bool is_other_person(std::string_view user_first_name, std::string_view name) {
  const std::string n = text::to_lower(text::trim(name));
  if (n.empty() || n == "you" || n.ends_with("(you)")) return false;
  if (!user_first_name.empty()) {
    const auto words = text::split_white(n);
    if (!words.empty() && words.front() == user_first_name) return false;
  }
  return true;
}

bool latin_letters_only(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    const int32_t c = text::decode_next(name, i);
    if (c > 0xA9 && (c < 0xC0 || c > 0x24F) && text::is_alpha(c)) return false;
  }
  return true;
}

bool is_other_person_name(std::string_view user_first_name, std::string_view name) {
  return is_other_person(user_first_name, name) && latin_letters_only(name) &&
         name.find('@') == std::string_view::npos;
}

std::string keep_plain_text(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const int32_t c = text::decode_next(text, i);
    if (text::is_alnum(c) || text::ascii_one_of(c, kPlainMarks)) out.append(text, start, i - start);
  }
  return out;
}

std::vector<std::string> unique_trimmed_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    std::string t = text::trim(name);
    if (t.empty()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const std::string& o) { return text::ascii_iequal(o, t); })) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> without_name(std::vector<std::string> list, std::string_view name) {
  std::erase_if(list, [&](const std::string& e) { return text::ascii_iequal(e, name); });
  return list;
}

}  // namespace person_names
