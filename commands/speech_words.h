#pragma once
// Words that help speech recognition hear the user's world: the ranked
// vocabulary, the words of open loops and recent reading, and the key terms
// of a meeting transcription.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace storage {
class Storage;
}

namespace vocab {

// The vocabulary's recognition hints for an app (may be empty), best
// first: short entries only, each lower-cased form once, at most `limit`.
std::vector<std::string> rank_terms(const storage::Storage& store, std::string_view app_name, size_t limit);

}  // namespace vocab

namespace commands {

// Distinct words of the open loops (with their contacts) and of the 30
// newest captured events.
std::vector<std::string> speech_context_words(const storage::Storage& store);

// Key terms for transcribing a call: ranked vocabulary, known entities and
// context words, never a word the user switched off; at most 80.
std::vector<std::string> meeting_keyterms(const storage::Storage& store);

}  // namespace commands
