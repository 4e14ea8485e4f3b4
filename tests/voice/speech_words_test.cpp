// The words offered to speech recognition: ranked vocabulary hints and the
// key terms of a call, from a real database.
#include <gtest/gtest.h>

#include "voice/speech_words.h"
#include "storage/storage.h"
#include "storage/vocab/vocab.h"
#include "storage/world/world.h"
#include "tests/storage/storage_fixture.h"

namespace {

class SpeechWords : public ::testing::Test {
 protected:
  SpeechWords() : db(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key())) {}
  void word(const std::string& text, const std::string& source, int times = 1, std::string state = "on") {
    for (int i = 0; i < times; ++i) storage::vocab_learn(db, "word", text, "", source, "", state, 1000 + i);
  }
  void entity(const std::string& name) {
    storage::upsert_world_entity(db, storage::EntitySighting{name, "project", "a project", std::nullopt, std::nullopt,
                                                             std::nullopt, std::nullopt, {}},
                                 storage::EntitySource{"", "Slack", "", "thread"});
  }
  storage_test::TempDir dir;
  storage::Storage db;
};

TEST_F(SpeechWords, RankedHintsAreShortDistinctAndBestFirst) {
  word("Kubernetes", "typed");
  word("Quillet", "you");
  word("quillet", "calls");  // the same word in another case: one hint
  word("a rather long phrase here", "you");
  word(std::string(41, 'x'), "you");
  auto terms = vocab::rank_terms(db, "", 10);
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0], "Quillet");
  EXPECT_EQ(terms[1], "Kubernetes");
  EXPECT_EQ(vocab::rank_terms(db, "", 1).size(), 1u);
}

TEST_F(SpeechWords, MeetingKeyTermsSkipRemovedWordsAndRepeats) {
  word("Zephyr", "you");
  word("Orbit", "you");
  entity("Project Atlas");
  entity("zephyr");  // already taken through the vocabulary
  entity("X");       // too short
  // The user switched "Orbit" off.
  for (const auto& row : storage::vocab_rows(db))
    if (row.text == "Orbit") storage::vocab_set_state(db, row.id, "off");
  entity("orbit");
  auto terms = vocab::meeting_keyterms(db);
  EXPECT_EQ(terms, (std::vector<std::string>{"Zephyr", "Project Atlas"}));
}

TEST(SpeechHints, VocabularyEntriesScoreBySourceUseAndApp) {
  storage::vocab_store::VocabRow row;
  row.kind = "word";
  row.source = "corrected";
  row.count = 50;
  row.apps = "slack,zoom";
  row.state = "on";
  EXPECT_EQ(vocab::hint_score(row, "zoom"), 120);
  EXPECT_EQ(vocab::hint_score(row, ""), 90);
  EXPECT_EQ(vocab::hint_score(row, "zoo"), 90);
  row.source = "memory";
  row.count = 3;
  EXPECT_EQ(vocab::hint_score(row, "slack"), 43);
  row.kind = "shortcut";
  EXPECT_EQ(vocab::hint_score(row, "slack"), std::nullopt);
  row.kind = "sound";
  row.state = "off";
  EXPECT_EQ(vocab::hint_score(row, "slack"), std::nullopt);
}

}  // namespace
