// Wake phrase matching: greeting and fillers before the name, the name
// allowed one misheard letter, the code name only after a greeting.
#include "meetings/wake_phrase.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace speech {

namespace {

constexpr std::array<std::string_view, 4> kGreetings = {"hi", "ok", "okay", "hey"};
constexpr std::array<std::string_view, 7> kFillers = {"um", "uh", "so", "ok", "okay", "yeah", "well"};
constexpr std::u32string_view kWakeName = U"nimbo";
constexpr std::string_view kCodeName = "vellory";
// What the recogniser writes for a misheard "nimbo" ("limbo").
constexpr char32_t kSoundAlike = U'l';

bool in(std::string_view w, auto const& list) { return std::find(list.begin(), list.end(), w) != list.end(); }

std::u32string points(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    const int32_t c = text::decode_next(s, i);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

// Equal, or one substitution, insertion or deletion apart.
bool within_one_edit(std::u32string_view a, std::u32string_view b) {
  const size_t la = a.size(), lb = b.size();
  if ((la > lb ? la - lb : lb - la) > 1) return false;
  size_t i = 0;
  const size_t shorter = std::min(la, lb);
  while (i < shorter && a[i] == b[i]) ++i;
  if (i == shorter) return true;
  if (la == lb) return a.substr(i + 1) == b.substr(i + 1);
  if (la > lb) return a.substr(i + 1) == b.substr(i);
  return a.substr(i) == b.substr(i + 1);
}

}  // namespace

bool is_wake_name(std::string_view word) {
  if (word.empty()) return false;
  if (word == kCodeName) return true;
  const std::u32string w = points(word);
  if (w.front() != kWakeName.front() && w.front() != kSoundAlike) return false;
  if (std::u32string_view(w).starts_with(kWakeName)) return true;
  return within_one_edit(w, kWakeName);
}

bool after_filler(const std::vector<std::string>& words, size_t index) {
  if (index == 0) return true;
  if (index - 1 >= words.size()) return false;
  return in(words[index - 1], kFillers);
}

bool wake_shaped(std::string_view word) {
  const std::u32string w = points(word);
  if (w.empty()) return false;
  char32_t c = w.front();
  if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  return c == U'a' || c == U'h' || c == U'o' || c == kWakeName.front() || c == kSoundAlike;
}

std::optional<std::string> addressed_rest(std::string_view text) {
  std::vector<std::string> words;
  for (const auto& piece : text::split_white(text::to_lower(text))) {
    std::string w = text::trim_non_alnum(piece, true, true);
    if (!w.empty()) words.push_back(std::move(w));
  }
  if (words.empty()) return std::nullopt;
  const size_t last = std::min<size_t>(words.size() - 1, 3);
  std::optional<size_t> skip;
  for (size_t p = 0; p <= last && !skip; ++p) {
    if (in(words[p], kGreetings) && after_filler(words, p) && p + 1 < words.size() && is_wake_name(words[p + 1]))
      skip = p + 2;
    else if (after_filler(words, p) && is_wake_name(words[p]) && p + 1 < words.size() && words[p] != kCodeName)
      skip = p + 1;
  }
  if (!skip) return std::nullopt;
  // The rest keeps the speaker's own case and punctuation.
  const auto pieces = text::split_white(text);
  std::string rest;
  for (size_t i = *skip; i < pieces.size(); ++i) rest += (rest.empty() ? "" : " ") + pieces[i];
  return text::trim(rest);
}

}  // namespace speech
