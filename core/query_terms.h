#pragma once
// The words of a query worth searching for: memory search and the social
// store's post search match the same terms.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace memory_search {

// Words never searched for, compared lower-cased.
inline constexpr std::array<std::string_view, 60> STOP_WORDS = {
    "the",   "and",   "for",  "are",   "was",   "were",  "been",   "being", "have",  "has",  "had",  "does",
    "did",   "will",  "would", "can",  "could", "should", "shall", "may",   "might", "must", "you",  "your",
    "his",   "her",   "its",  "our",   "their", "this",  "that",   "these", "those", "what", "when", "where",
    "who",   "whom",  "which", "why",  "how",   "not",   "with",   "from",  "about", "into", "over", "after",
    "before", "again", "just", "next", "last",  "now",   "them",   "him",   "she",   "they", "let",  "get"};

// Two-letter words kept although short.
inline constexpr std::array<std::string_view, 13> SHORT_TERMS = {"pm", "ai", "us", "uk", "eu", "hr", "vp",
                                                                 "tv", "pc", "ui", "ux", "id", "ev"};

// Bounds on one search, so that no query (a pasted book, a word of a
// million letters) costs more than a small, fixed amount of work: a
// question is searched for its first kQueryChars characters and its first
// kQueryTerms terms. A question someone types is far inside both.
inline constexpr size_t kQueryChars = 2000;
inline constexpr size_t kQueryTerms = 32;
// Words longer than this are never split in two or corrected: no real word
// is, and trying costs a lookup per letter.
inline constexpr size_t kSuggestChars = 64;

// A query within the bounds: its first kQueryChars characters (ending at a
// word's end where the cut would split a word and an earlier one ends),
// and whether anything of it was left out, by length or by terms.
struct BoundedQuery {
  std::string text;
  bool cut_chars = false;
  bool cut_terms = false;
};
BoundedQuery bound_query(std::string_view text);

// The words worth looking for, lower-cased, in order of first occurrence,
// without repeats, at most kQueryTerms of them; the whole trimmed text (at
// most kQueryChars characters of it) when no word qualifies.
std::vector<std::string> query_terms(std::string_view text);

// Every run of one repeated character cut to two.
std::string collapse_repeats(std::string_view text);

}  // namespace memory_search
