#pragma once
// A stretch of conversation as loop prompts show it: one line per message,
// the sender in brackets, the reader shown as "You", replies with a short
// quote of what they answer, reaction notices reduced to a marker.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/conversations/conversations.h"

namespace tasks {

std::vector<std::string> message_lines(const std::vector<storage::Message>& messages,
                                       const std::vector<std::string>& own_names);
// The text with each of the reader's names (3 characters or more) shown as
// "You" ("@You" after an at sign); whether anything was replaced.
std::pair<std::string, bool> replace_own_names(std::string_view text, const std::vector<std::string>& own_names);
// Every whole-word occurrence of the word, in any letter case, replaced.
std::pair<std::string, bool> replace_whole_word(std::string_view text, std::string_view word,
                                                std::string_view replacement);
// The sender label of the latest message the quote was taken from.
std::optional<std::string> replied_sender(const std::vector<storage::Message>& messages, std::string_view quote);
// At most 90 characters, cut at a space when one lies past byte 45, "…" added.
std::string shorten_quote(std::string_view text);

}  // namespace tasks
