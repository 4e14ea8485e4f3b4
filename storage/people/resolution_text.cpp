// Reaction notices and the rule-based same-person test.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/people/people.h"

namespace resolution {
namespace {

std::vector<UChar32> code_points(std::string_view s) {
  std::vector<UChar32> out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t len = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    out.push_back(c);
  }
  return out;
}

bool starts_with_quote(std::string_view s) {
  for (std::string_view q : {"\"", "'", "\u201C", "\u2018", "\u00AB"})
    if (s.starts_with(q)) return true;
  return false;
}

// The text without its leading Unicode white space.
std::string_view trim_front(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t len = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < len) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return s.substr(static_cast<size_t>(at));
  }
  return {};
}

// None when the label holds a letter or fewer than 7 digits.
std::optional<std::string> phone_digits(std::string_view label) {
  std::string digits;
  for (UChar32 c : code_points(label)) {
    if (c >= 0 && u_isUAlphabetic(c)) return std::nullopt;
    if (c >= '0' && c <= '9') digits.push_back(static_cast<char>(c));
  }
  if (digits.size() < 7) return std::nullopt;
  return digits;
}

}  // namespace

bool is_reaction_notice(std::string_view raw) {
  std::string plain = text::trim(conversations::strip_invisible(raw));
  std::string lower = text::to_lower(plain);
  if (lower.starts_with("reacted ") && lower.find(" to ") != std::string::npos) return true;
  if (lower.find(" reacted ") != std::string::npos &&
      (lower.find(" to your message") != std::string::npos || lower.find("reacted with :") != std::string::npos))
    return true;
  static constexpr std::array<std::string_view, 7> kVerbs = {"loved",      "liked",      "disliked", "laughed at",
                                                             "emphasized", "emphasised", "questioned"};
  static constexpr std::array<std::string_view, 7> kObjects = {"an image", "a photo", "a video", "an attachment",
                                                               "a message", "a link", "a sticker"};
  for (auto verb : kVerbs) {
    if (!lower.starts_with(verb)) continue;
    std::string_view rest = trim_front(std::string_view(lower).substr(verb.size()));
    if (rest.empty()) continue;
    if (starts_with_quote(rest)) return true;
    for (auto o : kObjects)
      if (rest.starts_with(o)) return true;
  }
  if (auto at = plain.find(" to your "); at != std::string::npos) {
    auto before = code_points(std::string_view(plain).substr(0, at));
    bool emoji = !before.empty() && before.size() <= 3;
    for (UChar32 c : before)
      if (c < 0x2190 || u_isUAlphabetic(c) || u_isdigit(c) || u_isUWhiteSpace(c)) emoji = false;
    std::string after = text::to_lower(trim_front(std::string_view(plain).substr(at + 9)));
    static constexpr std::array<std::string_view, 11> kWhat = {"message", "photo", "video", "sticker",
                                                               "voice message", "file", "post", "story",
                                                               "comment", "gif", "poll"};
    bool what = false;
    if (!after.empty()) {
      what = starts_with_quote(after);
      for (auto w : kWhat) what = what || after.starts_with(w);
    }
    if (emoji && what) return true;
  }
  return false;
}

namespace detail {

// Equal, or (for words of 4 or more characters) one substitution or one
// extra character apart.
bool words_match(const std::vector<UChar32>& a, const std::vector<UChar32>& b) {
  if (a == b) return true;
  if (a.size() < 4) return false;
  const auto& lo = a.size() <= b.size() ? a : b;
  const auto& hi = a.size() <= b.size() ? b : a;
  if (hi.size() - lo.size() > 1) return false;
  if (hi.size() == lo.size()) {
    int diff = 0;
    for (size_t i = 0; i < lo.size(); ++i) diff += lo[i] != hi[i];
    return diff <= 1;
  }
  size_t i = 0;
  while (i < lo.size() && lo[i] == hi[i]) ++i;
  for (size_t j = i; j < lo.size(); ++j)
    if (lo[j] != hi[j + 1]) return false;
  return true;
}

LabelParts label_parts(std::string_view raw) {
  LabelParts p;
  p.lower = text::to_lower(text::trim(raw));
  p.phone = phone_digits(p.lower);
  for (const auto& w : text::split_white(p.lower)) p.words.push_back(code_points(w));
  return p;
}

// The label rule; one_edit lets a word of 4 or more characters differ from
// its match by one character.
bool same_parts(const LabelParts& a, const LabelParts& b, bool one_edit) {
  if (a.lower.empty() || b.lower.empty()) return false;
  if (a.lower == b.lower) return true;
  if (a.phone && b.phone) {
    const auto& lo = a.phone->size() <= b.phone->size() ? *a.phone : *b.phone;
    const auto& hi = a.phone->size() <= b.phone->size() ? *b.phone : *a.phone;
    return hi.ends_with(lo);
  }
  if (a.words.empty() || b.words.empty()) return false;
  const auto& few = a.words.size() <= b.words.size() ? a.words : b.words;
  const auto& many = a.words.size() <= b.words.size() ? b.words : a.words;
  for (const auto& cw : few) {
    bool found = false;
    for (const auto& o : many)
      if (one_edit ? words_match(cw, o) : cw == o) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

}  // namespace detail

namespace {

bool same_labels(std::string_view a, std::string_view b, bool one_edit) {
  return detail::same_parts(detail::label_parts(a), detail::label_parts(b), one_edit);
}

}  // namespace

SamePersonMatcher::SamePersonMatcher(std::string_view name) : name_(detail::label_parts(name)) {}

bool SamePersonMatcher::matches(std::string_view label) const {
  return detail::same_parts(detail::label_parts(label), name_, true);
}

bool same_person(std::string_view a, std::string_view b) { return same_labels(a, b, true); }

bool same_person_strict(std::string_view a, std::string_view b) { return same_labels(a, b, false); }

}  // namespace resolution
