#pragma once
// Finding the one open loop the user's words name, and the word filters
// behind it, for the voice tools.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/loops/loops.h"

namespace agent {

// Query words: lower-cased runs of letters and digits that is_task_word
// keeps, in order, duplicates included.
std::vector<std::string> query_words(std::string_view lowercased);
// A word of 3 or more bytes that is not a common word of task requests.
bool is_task_word(std::string_view word);
// A word of 4 or more bytes that never identifies a loop on its own.
bool is_mention_word(std::string_view word);

// Whether the loop matches the trimmed words (query) and their query
// words: the descriptions say the same, every query word is in its
// description, or its contact holds the one query word.
bool task_matches(std::string_view query, const std::vector<std::string>& words, const storage::Task& task);

// The one open loop the words (an id or some words of it) name, or the
// sentence for the voice model that says why none was picked.
std::variant<storage::Task, std::string> find_open_task(const storage::Storage& store, std::string_view words);

// The line is the app's injected reading of the screen.
bool is_screen_reading(std::string_view line);

}  // namespace agent
