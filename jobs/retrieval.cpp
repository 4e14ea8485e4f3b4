#include "jobs/retrieval.h"

#include <fmt/format.h>

#include "core/log.h"
#include "loops/addressed.h"
#include "core/text.h"
#include "memory/vector_store.h"
#include "models/openai.h"
#include "models/reasoning_backend.h"
#include "models/usage.h"
#include "storage/conversations/conversations.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace jobs {
namespace {

constexpr size_t kMaxQuestions = 5;
constexpr size_t kMinQuestionBytes = 11;
constexpr int64_t kDigestMessages = 30;

constexpr std::string_view kHypePrompt =
    "You index conversations for retrieval. Given an excerpt of a real conversation, write 3 to 5 short questions "
    "a person might later ASK whose answers are in this excerpt. One question per line, nothing else -- no "
    "numbering, no preamble. Questions should sound spoken (\"what did Arvid say about the demo?\", \"when is the "
    "meeting moved to?\"), name the people and things in the excerpt, and never invent details that are not there.";

}  // namespace

std::string embedding_text(std::string_view app_name, std::optional<std::string_view> window_title,
                           std::string_view content) {
  if (window_title && !text::trim(*window_title).empty())
    return fmt::format("{} \u2014 {}\n{}", app_name, *window_title, content);
  return fmt::format("{}\n{}", app_name, content);
}

std::vector<std::string> question_lines(std::string_view reply) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= reply.size()) {
    size_t end = reply.find('\n', start);
    std::string_view line = reply.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string q = text::trim(line);
    size_t skip = q.find_first_not_of("0123456789)-.");
    q = text::trim(skip == std::string::npos ? std::string_view() : std::string_view(q).substr(skip));
    if (q.size() >= kMinQuestionBytes && q.back() == '?') out.push_back(std::move(q));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::vector<std::string> questions_from_reply(std::string_view reply) {
  auto out = question_lines(reply);
  if (out.size() > kMaxQuestions) out.resize(kMaxQuestions);
  return out;
}

Result<std::vector<std::string>> hype_questions(std::string_view excerpt) {
  if (!openai::has_reasoning_backend()) {
    usage::note_reasoning_failure("no reasoning backend: no OpenAI key is configured");
    return fail("not signed in, so {} cannot run -- sign in under Settings", "hype");
  }
  auto reply = TRY(openai::chat_text(kHypePrompt, excerpt, "hype"));
  return questions_from_reply(reply);
}

Result<size_t> index_questions(const vector_store::VectorStore& vectors, const std::string& conversation_id,
                               const std::vector<std::string>& questions) {
  if (questions.empty()) return 0;
  auto embedded = TRY(openai::embed_batch(questions));
  std::vector<vector_store::QuestionItem> items;
  for (size_t i = 0; i < questions.size() && i < embedded.size(); ++i)
    items.emplace_back(questions[i], std::move(embedded[i]));
  TRY(vectors.replace_questions("conv", conversation_id, items));
  vlog::info("jobs", "hype: {} question(s) indexed for conversation", items.size());
  return items.size();
}

bool conversation_involves_reader(const storage::Storage& store, const std::string& conversation_id,
                                  std::string_view app_name, std::string_view title) {
  auto messages = storage::get_conversation_messages(store, conversation_id);
  if (!messages) return false;
  return addressed_to_reader(*messages, app_name, title, storage::thread_is_group(store, app_name, title),
                             storage::get_self_identities(store));
}

Result<void> index_conversation_questions(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                          const std::string& conversation_id) {
  auto digest = storage::conversation_digest(store, conversation_id, kDigestMessages);
  if (!digest || !conversation_involves_reader(store, conversation_id, digest->app_name, digest->title)) return {};
  auto questions = TRY(hype_questions(digest->text));
  TRY(index_questions(vectors, conversation_id, questions));
  return {};
}

}  // namespace jobs
