#pragma once
// The chat road of a question: the ask task behind `send_chat`, the early
// answer from memory that races routing, the memory answer that adopts it,
// and the answer with a screen reading or attached files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ask_records.h"
#include "core/app.h"

namespace vector_store {
struct VectorStore;
}

namespace commands {

// ---- Early answer ----

void start_early_answer(shell::App& app, std::shared_ptr<storage::Storage> db,
                        std::shared_ptr<vector_store::VectorStore> vectors, std::string chat_id, std::string question);
// Forgets every early answer of this chat and question (exact bytes).
void drop_early_answer(std::string_view chat_id, std::string_view question);
// How many early answers are registered (for tests).
size_t early_answer_count_for_tests();

// ---- Memory answer ----

// Adopts the early answer of this chat and question when there is one,
// else answers afresh; never fails.
ChatReply memory_answer(shell::App* app, const storage::Storage& db, const vector_store::VectorStore& vectors,
                        std::string_view question, std::string_view chat_id);

// ---- Given context ----

ChatReply ask_with_given(const storage::Storage& db, const vector_store::VectorStore& vectors, std::string_view chat_id,
                         std::string_view question, const std::optional<storage::Event>& screen,
                         const std::vector<ChatAttachment>& attachments);
// The given text G of a question: the screen reading and the files.
std::string given_text(const std::optional<storage::Event>& screen, const std::vector<ChatAttachment>& attachments);

// ---- The ask task ----

inline constexpr std::string_view kShowMeQuestion = "Show me what Nimbo does";
extern const std::string_view kShowMeAnswer;

// A new chat's title: white space collapsed, trimmed, 60 characters.
std::string chat_title(std::string_view question);

ChatReply ask_task(shell::App& app, std::shared_ptr<storage::Storage> db,
                   std::shared_ptr<vector_store::VectorStore> vectors, const std::string& chat_id,
                   const std::string& question, bool with_screen, const std::vector<ChatAttachment>& attachments);

}  // namespace commands
