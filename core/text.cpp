#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include <fmt/format.h>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/utext.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace text {
namespace {

// Decodes the character at s[i] and advances i past it; an ill-formed
// sequence yields a negative value and advances past its maximal part.
// The ICU macros take int32_t offsets, so they only ever see the few bytes
// one character can span.
inline UChar32 next_char(std::string_view s, size_t& i) {
  const auto* base = reinterpret_cast<const uint8_t*>(s.data() + i);
  int32_t len = static_cast<int32_t>(std::min<size_t>(4, s.size() - i));
  int32_t pos = 0;
  UChar32 c;
  U8_NEXT(base, pos, len, c);
  i += static_cast<size_t>(pos);
  return c;
}

inline UChar32 prev_char(std::string_view s, size_t& i) {
  size_t from = i >= 4 ? i - 4 : 0;
  const auto* base = reinterpret_cast<const uint8_t*>(s.data() + from);
  int32_t pos = static_cast<int32_t>(i - from);
  UChar32 c;
  U8_PREV(base, 0, pos, c);
  i = from + static_cast<size_t>(pos);
  return c;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

int32_t decode_next(std::string_view s, size_t& i) {
  if (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) return static_cast<unsigned char>(s[i++]);
  UChar32 c = next_char(s, i);
  return c < 0 ? -1 : c;
}

// ASCII answered without ICU: the scrub asks of every character of long
// texts, and nearly all of them are ASCII.
bool is_white_space(int32_t c) {
  if (c >= 0 && c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return c >= 0 && u_isUWhiteSpace(c);
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (next_char(s, i) < 0) return false;
  }
  return true;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    size_t start = i;
    if (next_char(s, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::string to_lower(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string clean = sanitize_utf8(s);
  std::string out;
  out.reserve(clean.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // "" selects the root locale: no Turkish or Lithuanian special rules.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) return clean;
  return out;
}

std::string trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    UChar32 c = next_char(s, next);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t prev = end;
    UChar32 c = prev_char(s, prev);
    if (c < 0 || !u_isUWhiteSpace(c) || prev < begin) break;
    end = prev;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string cut_bytes(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  // Walk forward so that ill-formed bytes count as whole units exactly as
  // everywhere else.
  size_t i = 0;
  size_t boundary = 0;
  while (i < s.size()) {
    next_char(s, i);
    if (i > max_bytes) break;
    boundary = i;
  }
  return std::string(s.substr(0, boundary));
}

std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; count < n && i < s.size(); ++count) {
    next_char(s, i);
  }
  return std::string(s.substr(0, i));
}

std::string shortened(std::string_view s, size_t n) {
  if (char_count(s) <= n) return std::string(s);
  return first_chars(s, n) + "…";
}

std::string last_chars(std::string_view s, size_t n) {
  const size_t total = char_count(s);
  if (total <= n) return std::string(s);
  size_t i = 0;
  for (size_t skip = total - n; skip > 0 && i < s.size(); --skip) next_char(s, i);
  return std::string(s.substr(i));
}

namespace {

// Runs fn over the byte offsets where grapheme clusters end.
template <class F>
void grapheme_ends(std::string_view s, F fn) {
  UErrorCode err = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &err);
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
  if (U_FAILURE(err) || !it) {
    utext_close(ut);
    // Without ICU's rules every code point counts alone.
    size_t i = 0;
    while (i < s.size()) next_char(s, i), fn(i);
    return;
  }
  it->setText(ut, err);
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) fn(static_cast<size_t>(p));
  utext_close(ut);
}

}  // namespace

size_t grapheme_count(std::string_view s) {
  size_t n = 0;
  grapheme_ends(s, [&](size_t) { ++n; });
  return n;
}

size_t last_grapheme_bytes(std::string_view s) {
  size_t before_last = 0, last = 0;
  grapheme_ends(s, [&](size_t end) { before_last = last, last = end; });
  return s.size() - before_last;
}

size_t char_count(std::string_view s) {
  size_t i = 0;
  size_t count = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      next_char(s, i);
    }
    ++count;
  }
  return count;
}

namespace {

bool is_alnum_char(UChar32 c) {
  return c >= 0 && (u_isUAlphabetic(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
}

bool is_white_char(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Splits at runs of characters for which `sep` holds.
template <class Sep>
std::vector<std::string> split_by(std::string_view s, Sep sep) {
  std::vector<std::string> out;
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    UChar32 c = next_char(s, i);
    if (sep(c)) {
      if (start != std::string_view::npos) out.emplace_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

}  // namespace

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool ascii_icontains(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const char first = lower(needle[0]);
  const char other = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  // The next place of each case of the first letter, each looked for
  // again only once passed.
  size_t a = haystack.find(first), b = first == other ? a : haystack.find(other);
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (a != std::string_view::npos && a < i) a = haystack.find(first, i);
    if (b != std::string_view::npos && b < i) b = first == other ? a : haystack.find(other, i);
    i = std::min(a, b);
    if (i == std::string_view::npos || i + needle.size() > haystack.size()) return false;
    if (ascii_iequal(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

namespace {
bool ascii_letter(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

bool is_alnum(int32_t c) {
  if (c >= 0 && c < 0x80) return ascii_letter(c) || (c >= '0' && c <= '9');
  return is_alnum_char(c);
}

bool is_alpha(int32_t c) {
  if (c >= 0 && c < 0x80) return ascii_letter(c);
  return c >= 0 && u_isUAlphabetic(c);
}

bool is_upper(int32_t c) {
  if (c >= 0 && c < 0x80) return c >= 'A' && c <= 'Z';
  return c >= 0 && u_isUUppercase(c);
}

bool is_cased(int32_t c) {
  if (c >= 0 && c < 0x80) return ascii_letter(c);
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_CASED);
}

bool is_numeric(int32_t c) { return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

std::string fold_case(std::string_view s) {
  std::string clean = sanitize_utf8(s);
  std::string out;
  out.reserve(clean.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())),
                         sink, nullptr, status);
  if (U_FAILURE(status)) return to_lower(clean);
  return out;
}

std::string fold_case_and_accents(std::string_view s) {
  const std::string folded = fold_case(s);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return folded;
  std::string decomposed;
  icu::StringByteSink<std::string> sink(&decomposed);
  nfd->normalizeUTF8(0, icu::StringPiece(folded.data(), static_cast<int32_t>(folded.size())), sink, nullptr, status);
  if (U_FAILURE(status)) return folded;
  std::string out;
  out.reserve(decomposed.size());
  for (size_t i = 0; i < decomposed.size();) {
    const size_t at = i;
    if (u_charType(next_char(decomposed, i)) != U_NON_SPACING_MARK) out.append(decomposed, at, i - at);
  }
  return out;
}

std::string to_upper_full(std::string_view s) {
  std::string clean = sanitize_utf8(s);
  std::string out;
  out.reserve(clean.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())), sink, nullptr,
                            status);
  if (U_FAILURE(status)) return clean;
  return out;
}

std::vector<std::string> split_white(std::string_view s) { return split_by(s, is_white_char); }

void each_alnum_word(std::string_view s, const std::function<void(std::string_view)>& word) {
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = i;
    const auto byte = static_cast<unsigned char>(s[i]);
    bool alnum;
    if (byte < 0x80) {
      // The ASCII letters and digits are ASCII's only alphabetic and
      // numeric characters; most text is ASCII, so most characters skip
      // the property lookups.
      alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
      ++i;
    } else {
      alnum = is_alnum_char(next_char(s, i));
    }
    if (!alnum) {
      if (start != std::string_view::npos) word(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) word(s.substr(start));
}

std::vector<std::string> alnum_words(std::string_view s) {
  std::vector<std::string> out;
  each_alnum_word(s, [&](std::string_view w) { out.emplace_back(w); });
  return out;
}

std::string trim_non_alnum(std::string_view s, bool leading, bool trailing) {
  size_t b = 0, e = s.size();
  if (leading) {
    while (b < e) {
      size_t i = b;
      if (is_alnum_char(next_char(s, i))) break;
      b = i;
    }
  }
  if (trailing) {
    while (e > b) {
      size_t i = e;
      if (is_alnum_char(prev_char(s, i))) break;
      e = i;
    }
  }
  return std::string(s.substr(b, e - b));
}

bool ascii_one_of(int32_t c, std::string_view set) {
  return c >= 0 && c < 128 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<int64_t> parse_i64(std::string_view s) {
  // from_chars takes a minus sign but not a plus sign.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return std::nullopt;
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

int number_after(std::string_view s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return 0;
  s.remove_prefix(prefix.size());
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end != s.data() ? n : 0;
}

}  // namespace text
