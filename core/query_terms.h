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

// The words worth looking for, lower-cased, in order of first occurrence,
// without repeats; the whole trimmed text when no word qualifies.
std::vector<std::string> query_terms(std::string_view text);

// Every run of one repeated character cut to two.
std::string collapse_repeats(std::string_view text);

}  // namespace memory_search
