#pragma once
// Small word rules the command bodies share: which loops concern a named
// person, and the vocabulary's most used words.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/loops/loops.h"
#include "storage/vocab/vocab.h"

namespace commands {

// Every word of the query is a word of the loop's contact, or of its window
// title, or of its description (all in one of them); false for no words.
bool task_matches_words(const storage::Task& task, std::string_view query);

// The user's vocabulary words as recognition hints, most used first, at
// most `limit`.
std::vector<std::string> vocab_hints(const storage::Storage& store, size_t limit);

}  // namespace commands
