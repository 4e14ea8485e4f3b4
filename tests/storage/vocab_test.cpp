// The dictation vocabulary and the fix record on a real store.
#include <gtest/gtest.h>

#include "events_fixture.h"
#include "storage/vocab/vocab.h"

namespace {

using storage_test::EventStore;

class Vocab : public EventStore {
 protected:
  bool learn(std::string_view text, std::string_view source = "memory", std::string_view app = "",
             std::string_view kind = "word", std::string_view heard = "", int64_t at = kT0) {
    return storage::vocab_learn(s, kind, text, heard, source, app, "on", at);
  }
  std::string entry(std::string_view text) {
    return one(fmt::format("SELECT text || '|' || count || '|' || source || '|' || apps || '|' || last_at "
                           "FROM vocab WHERE lower(text) = lower('{}')",
                           text));
  }
};

TEST_F(Vocab, TheSameEntryInOtherLettersIsCountedNotAdded) {
  EXPECT_TRUE(learn("Kubernetes"));
  EXPECT_FALSE(learn(" kubernetes ", "memory", "", "word", "", kT0 + 1));
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab"), 1);
  EXPECT_EQ(entry("kubernetes"), "Kubernetes|2|memory||1700000000001");
  // Another kind or heard form is another entry.
  EXPECT_TRUE(learn("Kubernetes", "corrected", "", "sound", "cooper netties"));
  EXPECT_EQ(storage::vocab_rows_all_for(s, "sound", "Cooper Netties", "KUBERNETES").size(), 1u);
  EXPECT_TRUE(storage::vocab_rows_all_for(s, "keep", "", "Kubernetes").empty());
}

TEST_F(Vocab, ASwitchedOffEntryIsNotLearnedAgain) {
  ASSERT_TRUE(learn("Zed"));
  const auto ids = storage::vocab_rows_all_for(s, "word", "", "zed");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(storage::vocab_set_state(s, ids[0], "off"));
  EXPECT_FALSE(storage::vocab_set_state(s, "no-such-id", "off"));
  EXPECT_FALSE(learn("zed", "you", "Slack", "word", "", kT0 + kDay));
  EXPECT_EQ(entry("zed"), "Zed|1|memory||1700000000000");
  EXPECT_EQ(storage::vocab_removed(s), (std::set<std::string>{"zed"}));
  EXPECT_TRUE(storage::vocab_rows(s).empty());
}

TEST_F(Vocab, TheBetterSourceWinsAndAppsAreListedOnceUpToTwelve) {
  ASSERT_TRUE(learn("Quillet", "you"));
  learn("Quillet", "memory");
  EXPECT_EQ(entry("quillet"), "Quillet|2|you||1700000000000");
  ASSERT_TRUE(learn("Anya", "memory"));
  learn("Anya", "you");
  EXPECT_EQ(entry("anya"), "Anya|2|you||1700000000000");

  ASSERT_TRUE(learn("Nimbo", "typed", " SLACK "));
  learn("Nimbo", "typed", "slack");
  std::string apps = "slack";
  for (int i = 2; i <= 12; ++i) {
    learn("Nimbo", "typed", fmt::format("App{}", i));
    apps += fmt::format(",app{}", i);
  }
  learn("Nimbo", "typed", "thirteenth");
  EXPECT_EQ(entry("nimbo"), fmt::format("Nimbo|14|typed|{}|1700000000000", apps));
}

TEST_F(Vocab, BlankAndOverlongTextsAreRefused) {
  EXPECT_FALSE(learn(" \n "));
  EXPECT_FALSE(learn(std::string(301, 'x')));
  EXPECT_TRUE(learn(std::string(300, 'y')));
  // Characters, not bytes: 300 accented letters are accepted.
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "é";
  EXPECT_TRUE(learn(accented));
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocab"), 2);
}

TEST_F(Vocab, RowsComeBySourceThenCountThenRecency) {
  learn("memory-often", "memory");
  for (int i = 0; i < 49; ++i) learn("memory-often", "memory", "", "word", "", kT0 + i);
  learn("you-once", "you");
  learn("typed-twice", "typed", "", "word", "", kT0 + 5);
  learn("typed-twice", "typed", "", "word", "", kT0 + 5);
  learn("typed-once-new", "typed", "", "word", "", kT0 + 9);
  learn("typed-once-old", "typed", "", "word", "", kT0 + 1);
  learn("odd-source", "elsewhere");
  std::vector<std::string> order;
  for (const auto& r : storage::vocab_rows(s)) order.push_back(r.text);
  EXPECT_EQ(order, (std::vector<std::string>{"you-once", "typed-twice", "typed-once-new", "typed-once-old",
                                             "memory-often", "odd-source"}));
  const auto j = storage::vocab_row_json(storage::vocab_rows(s).front());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "text", "heard", "source", "count", "apps", "state",
                                            "created_at", "last_at"}));
}

TEST_F(Vocab, FixCountsIncludeTheStartAndLeaveOutTheEnd) {
  EXPECT_EQ(storage::dictation_fix_counts(s, kT0, kT0 + kDay), (std::pair<int64_t, int64_t>{0, 0}));
  storage::dictation_fix_record(s, true, kT0);
  storage::dictation_fix_record(s, false, kT0 + kHour);
  storage::dictation_fix_record(s, true, kT0 + kDay);
  EXPECT_EQ(storage::dictation_fix_counts(s, kT0, kT0 + kDay), (std::pair<int64_t, int64_t>{2, 1}));
}

}  // namespace
