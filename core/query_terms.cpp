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

std::vector<std::string> query_terms(std::string_view s) {
  std::vector<std::string> out;
  for (const auto& word : text::alnum_words(s)) {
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
    std::string whole = text::to_lower(text::trim(s));
    if (!whole.empty()) out.push_back(std::move(whole));
  }
  return out;
}

}  // namespace memory_search
