#pragma once
// Words that help speech recognition hear the user's world: the ranked
// vocabulary, the words of open loops and recent reading, and the key terms
// of a meeting transcription.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/vocab/vocab.h"

namespace vocab {

// The entry's weight as a recognition hint in the given context (an app
// name or "meeting", lower-cased; may be empty); none when it is not used.
std::optional<int64_t> hint_score(const storage::vocab_store::VocabRow& row, std::string_view context);

// The vocabulary's recognition hints for an app (may be empty), best
// first: short entries only, each lower-cased form once, at most `limit`.
std::vector<std::string> rank_terms(const storage::Storage& store, std::string_view app_name, size_t limit);

// Distinct words of the open loops (with their contacts) and of the 30
// newest captured events.
std::vector<std::string> speech_context_words(const storage::Storage& store);

// Key terms for transcribing a call: ranked vocabulary, known entities and
// context words, never a word the user switched off; at most 80.
std::vector<std::string> meeting_keyterms(const storage::Storage& store);

}  // namespace vocab
