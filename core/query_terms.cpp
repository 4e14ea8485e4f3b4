// The words of a query worth searching for.
#include "core/query_terms.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "core/text.h"

namespace memory_search {
namespace {

template <class Table>
bool in(const Table& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

bool has_lower_letter(std::string_view word) {
  size_t i = 0;
  while (i < word.size()) {
    int32_t c = text::decode_next(word, i);
    if (c >= 0 && u_islower(c)) return true;
  }
  return false;
}

}  // namespace

std::string collapse_repeats(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::string_view previous;
  int run = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    text::decode_next(s, i);
    std::string_view ch = s.substr(at, i - at);
    run = ch == previous ? run + 1 : 1;
    previous = ch;
    if (run < 3) out.append(ch);
  }
  return out;
}

namespace {

// The terms of `s`, stopping once `most` are found.
std::vector<std::string> terms_up_to(std::string_view s, size_t most) {
  std::vector<std::string> out;
  for (const auto& word : text::alnum_words(s)) {
    if (out.size() >= most) break;
    std::string term = text::to_lower(collapse_repeats(word));
    const size_t n = text::char_count(term);
    if (n < 2) continue;
    // Two letters say little unless they are a known short word or an
    // acronym written in capitals (QA, B2).
    if (n == 2 && !in(SHORT_TERMS, term) && has_lower_letter(word)) continue;
    if (in(STOP_WORDS, term)) continue;
    if (std::find(out.begin(), out.end(), term) != out.end()) continue;
    out.push_back(std::move(term));
  }
  if (out.empty()) {
    std::string whole = text::to_lower(text::first_chars(text::trim(s), kQueryChars));
    if (!whole.empty()) out.push_back(std::move(whole));
  }
  return out;
}

}  // namespace

std::vector<std::string> query_terms(std::string_view s) { return terms_up_to(s, kQueryTerms); }

BoundedQuery bound_query(std::string_view s) {
  BoundedQuery out;
  const std::string trimmed = text::trim(s);
  // Walk to the byte where the kQueryChars-th character ends, remembering
  // the last white space before it.
  size_t i = 0, chars = 0, last_blank = std::string::npos;
  while (i < trimmed.size() && chars < kQueryChars) {
    const size_t at = i;
    if (text::is_white_space(text::decode_next(trimmed, i))) last_blank = at;
    ++chars;
  }
  if (i < trimmed.size()) {
    out.cut_chars = true;
    size_t end = i;
    size_t next = i;
    const bool mid_word = !text::is_white_space(text::decode_next(trimmed, next));
    if (mid_word && last_blank != std::string::npos) end = last_blank;
    out.text = text::trim(std::string_view(trimmed).substr(0, end));
  } else {
    out.text = trimmed;
  }
  out.cut_terms = terms_up_to(out.text, kQueryTerms + 1).size() > kQueryTerms;
  return out;
}

}  // namespace memory_search
