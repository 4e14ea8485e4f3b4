// Application names as captured: invisible direction marks and surrounding
// white space are not part of the name.
#include <string>
#include <string_view>

#include "storage/storage.h"

namespace storage {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length,
// or (U+FFFD, 1) for a malformed byte.
std::pair<char32_t, size_t> decode(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  auto cb = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b < 0x80) return {b, 1};
  if ((b & 0xE0) == 0xC0 && cont(1)) return {(static_cast<char32_t>(b & 0x1F) << 6) | cb(1), 2};
  if ((b & 0xF0) == 0xE0 && cont(1) && cont(2))
    return {(static_cast<char32_t>(b & 0x0F) << 12) | (cb(1) << 6) | cb(2), 3};
  if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3))
    return {(static_cast<char32_t>(b & 0x07) << 18) | (cb(1) << 12) | (cb(2) << 6) | cb(3), 4};
  return {0xFFFD, 1};
}

bool is_direction_mark(char32_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    char32_t min;
    char32_t c;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2, min = 0x80, c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3, min = 0x800, c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4, min = 0x10000, c = b & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
    if (c < min || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    i += n;
  }
  return true;
}

std::string strip_direction_marks(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    auto [c, n] = decode(name, i);
    if (!is_direction_mark(c)) out.append(name.substr(i, n));
    i += n;
  }
  return out;
}

std::string clean_app_name(std::string_view name) {
  std::string s = strip_direction_marks(name);
  size_t begin = 0;
  size_t end = 0;  // one past the last non-space sequence
  bool seen = false;
  for (size_t i = 0; i < s.size();) {
    auto [c, n] = decode(s, i);
    if (!is_space(c)) {
      if (!seen) begin = i;
      seen = true;
      end = i + n;
    }
    i += n;
  }
  return seen ? s.substr(begin, end - begin) : std::string();
}

}  // namespace storage
