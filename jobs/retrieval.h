#pragma once
// The text embedded for one captured event, and the questions written ahead
// of time about a conversation so that memory search can find it by them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace jobs {

// "{app} — {title}\n{content}", or "{app}\n{content}" when the title is
// absent or blank.
std::string embedding_text(std::string_view app_name, std::optional<std::string_view> window_title,
                           std::string_view content);

// The questions of a model's reply: one per line, numbering stripped,
// longer than 10 bytes, ending in "?".
std::vector<std::string> question_lines(std::string_view reply);
// The same, at most 5.
std::vector<std::string> questions_from_reply(std::string_view reply);

// Asks the model (purpose "hype") for questions whose answers lie in the
// excerpt.
Result<std::vector<std::string>> hype_questions(std::string_view excerpt);

// Embeds the questions and replaces the conversation's set in the question
// index (kind "conv"); returns the number indexed.
Result<size_t> index_questions(const vector_store::VectorStore& vectors, const std::string& conversation_id,
                               const std::vector<std::string>& questions);

// Whether the reader takes part in the conversation (always in a one-to-one
// chat), read from the store; false for an unknown one.
bool conversation_involves_reader(const storage::Storage& store, const std::string& conversation_id,
                                  std::string_view app_name, std::string_view title);

// The hype_conversation job: questions about the conversation's latest
// messages replace its set in the question index. An unknown conversation
// or one the reader is not part of is left alone.
Result<void> index_conversation_questions(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                          const std::string& conversation_id);

}  // namespace jobs
