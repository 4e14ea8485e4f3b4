#pragma once
// Unicode text helpers on ICU. Every function accepts arbitrary bytes: an
// ill-formed UTF-8 sequence is read as one character (its maximal ill-formed
// part, the same unit sanitize_utf8 replaces by U+FFFD), so no input crashes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/quoted.h"

namespace text {

bool is_valid_utf8(std::string_view s);

// Decodes the character at byte offset i and moves i past it; an ill-formed
// sequence yields -1 and moves i past its maximal ill-formed part.
int32_t decode_next(std::string_view s, size_t& i);

// The White_Space property (space, tabs, line breaks, NBSP, U+3000, ...).
bool is_white_space(int32_t c);

// Every ill-formed sequence (stray continuation byte, truncated or overlong
// sequence, surrogate, value above U+10FFFF) becomes U+FFFD. Never throws.
std::string sanitize_utf8(std::string_view s);

// Full Unicode lower-casing in the root locale ("İ" -> "i̇", final sigma
// handled); the input is sanitised first.
std::string to_lower(std::string_view s);

// Removes Unicode white space (the White_Space property, e.g. NBSP, U+3000)
// from both ends. The bytes in between are returned unchanged.
std::string trim(std::string_view s);

// The longest prefix of at most max_bytes bytes that ends on a character
// boundary.
std::string cut_bytes(std::string_view s, size_t max_bytes);

// The first n characters (code points).
std::string first_chars(std::string_view s, size_t n);
// The whole text when it has at most n characters, else its first n and
// "…": for outside text said back in a sentence.
std::string shortened(std::string_view s, size_t n);

// The last n characters (code points); the whole text when it is shorter.
std::string last_chars(std::string_view s, size_t n);

// The number of characters (code points); equals
// char_count(sanitize_utf8(s)).
size_t char_count(std::string_view s);

// The number of user-perceived characters (grapheme clusters): an emoji
// with its skin tone or a letter with its accents counts once.
size_t grapheme_count(std::string_view s);
// The bytes of the last grapheme cluster (0 for an empty text).
size_t last_grapheme_bytes(std::string_view s);

// Equal bytes after folding ASCII letters to lower case.
bool ascii_iequal(std::string_view a, std::string_view b);
// Whether `needle` occurs in `haystack`, ASCII letters compared without case.
bool ascii_icontains(std::string_view haystack, std::string_view needle);

// A letter or digit of any script (Unicode alphabetic or numeric); false
// for -1, the mark of an ill-formed sequence.
bool is_alnum(int32_t c);
// A letter (Unicode alphabetic).
bool is_alpha(int32_t c);
// An upper-case letter (the Uppercase property).
bool is_upper(int32_t c);
// A letter that has case (the Cased property): Latin, Greek, Cyrillic, ...,
// but not Devanagari or Han.
bool is_cased(int32_t c);
// A numeric character (any numeric type: digits, fractions, numerals).
bool is_numeric(int32_t c);

// Full Unicode case folding, for comparing texts without regard to case
// ("Straße" and "STRASSE" fold alike); the input is sanitised first.
std::string fold_case(std::string_view s);
// The same with accents dropped (decomposed, combining marks removed), for
// matching names as people type them: "Márta" and "MARTA" fold alike.
std::string fold_case_and_accents(std::string_view s);


// Pieces of the text between runs of Unicode white space (none empty).
std::vector<std::string> split_white(std::string_view s);

// Maximal runs of letters and digits (Unicode alphabetic or numeric); every
// other character separates them.
std::vector<std::string> alnum_words(std::string_view s);
// The same runs handed to `word` in order, as views into `s`: for callers
// that only look at each word once, so nothing is copied.
void each_alnum_word(std::string_view s, const std::function<void(std::string_view)>& word);

// The text without its leading and/or trailing characters that are neither
// letters nor digits (Unicode alphabetic or numeric).
std::string trim_non_alnum(std::string_view s, bool leading, bool trailing);

// Full Unicode upper-casing ("ß" becomes "SS"); the input is sanitised
// first.
std::string to_upper_full(std::string_view s);

// The word without the characters `drop` accepts (a code point, -1 for a
// bad byte) at either end; whole characters only.
template <class Drop>
std::string_view trim_ends(std::string_view word, Drop drop) {
  size_t first = word.size(), last = 0;  // byte range of the kept characters
  for (size_t i = 0; i < word.size();) {
    size_t at = i;
    int32_t c = decode_next(word, i);
    if (drop(c)) continue;
    if (first == word.size()) first = at;
    last = i;
  }
  if (first == word.size()) return word.substr(0, 0);
  return word.substr(first, last - first);
}
// Whether the code point is an ASCII character of the set.
bool ascii_one_of(int32_t c, std::string_view set);

// Every occurrence of `from` replaced by `to`, left to right, the replaced
// text never searched again; an empty `from` changes nothing.
std::string replace_all(std::string s, std::string_view from, std::string_view to);

// A decimal integer within 64 bits: an optional "+" or "-", then digits
// only; none for anything else.
std::optional<int64_t> parse_i64(std::string_view s);

// The number right after `prefix` at the start of `s` ("… said 401: …"
// gives 401 for "… said "), or 0 when `s` does not start with `prefix`
// followed by a digit.
int number_after(std::string_view s, std::string_view prefix);

}  // namespace text
