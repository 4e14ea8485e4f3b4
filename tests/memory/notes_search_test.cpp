// Notes reach memory search: the index pass embeds a note through the
// loopback model server, marks it, and the search brings it back for a
// question in its words, while a note about something else stays out.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/log.h"
#include "core/text.h"
#include "memory/semantic.h"
#include "memory_fixture.h"
#include "storage/notes/notes.h"

namespace {

using testsupport::RecordedRequest;
using testsupport::Reply;

// A bag-of-words vector: texts that share words lie near each other.
std::vector<float> words_vector(const std::string& text) {
  std::vector<float> v(vector_store::kWidth, 0.0f);
  for (const auto& word : text::alnum_words(text::to_lower(text)))
    v[std::hash<std::string>{}(word) % v.size()] += 1.0f;
  float norm = 0;
  for (float x : v) norm += x * x;
  if (norm == 0) v[0] = norm = 1;
  for (float& x : v) x /= std::sqrt(norm);
  return v;
}

// Answers every embeddings request with the words vector of each input.
std::optional<Reply> embed_by_words(const RecordedRequest& req) {
  if (req.target.find("embeddings") == std::string::npos) return std::nullopt;
  auto input = nlohmann::json::parse(req.body).at("input");
  std::vector<std::vector<float>> out;
  if (input.is_string()) input = nlohmann::json::array({input});
  for (const auto& text : input) out.push_back(words_vector(text.get<std::string>()));
  return Reply::json(200, memory_test::vectors_reply(out));
}

class NotesSearch : public memory_test::MemoryTest {};

TEST_F(NotesSearch, ANoteIsFoundByItsWordsOnceIndexed) {
  server.set_responder(embed_by_words);
  auto permits = storage::insert_nimbo_note(store, "Harbour permits", "Priya files the harbour permits", "written",
                                            std::nullopt);
  auto dentist = storage::insert_nimbo_note(store, "Dentist", "Tuesday at nine, bring the forms", "written",
                                            std::nullopt);
  ASSERT_TRUE(permits && dentist);

  vlog::Capture log;
  semantic::index_pass(store, vectors, memory_test::kNow);
  EXPECT_NE(log.text().find("[semantic] indexed 2 note(s), call card(s) and meeting(s)\n"), std::string::npos)
      << log.text();
  EXPECT_TRUE(storage::notes_needing_index(store, 20).empty()) << "both are marked with their hash";

  auto found = memory_search::search(store, vectors, "harbour permits for Priya", memory_test::kNow);
  std::vector<std::string> keys;
  for (const auto& h : found.hits) keys.push_back(h.key());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "note:" + *permits), keys.end()) << fmt::format("{}", keys.size());
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "note:" + *dentist), keys.end());
  for (const auto& h : found.hits)
    if (const auto* note = std::get_if<memory_search::MemoryHit::Note>(&h.value)) {
      EXPECT_EQ(note->title, "Harbour permits");
      EXPECT_EQ(note->text, "Priya files the harbour permits");
    }
}

}  // namespace
