// Keyword search over events and the spelling suggestions.
#include <gtest/gtest.h>

#include "events_fixture.h"
#include "storage/events/events.h"

namespace {

using namespace storage_test;

class SearchTest : public EventStore {};

TEST_F(SearchTest, PhrasePrefixOverTextTitleAndApplication) {
  int64_t loops = add_at(kT0, "Notes", "we keep open loops here");
  add_at(kT0 + 1, "Notes", "loops open in the other order");
  int64_t titled = add_at(kT0 + 2, "Mail", "nothing", std::string_view("Quarterly budget"));
  int64_t app = add_at(kT0 + 3, "Figmaster", "a drawing");
  auto ids = [](const std::vector<storage::Event>& v) {
    std::vector<int64_t> out;
    for (const auto& e : v) out.push_back(e.id);
    return out;
  };
  EXPECT_EQ(ids(storage::search_events(s, "open lo", 10)), (std::vector<int64_t>{loops}));
  EXPECT_EQ(ids(storage::search_events(s, "budget", 10)), (std::vector<int64_t>{titled}));
  EXPECT_EQ(ids(storage::search_events(s, "figmaster", 10)), (std::vector<int64_t>{app}));
  EXPECT_EQ(storage::count_matching_events(s, "open"), 2);
  // Diacritics and case do not matter.
  EXPECT_EQ(storage::count_matching_events(s, "ÓPEN"), 2);
}

TEST_F(SearchTest, QuotesAndPunctuationNeverBreakTheQuery) {
  add_at(kT0, "Notes", "he said \"hello\" loudly");
  struct Case {
    const char* query;
    int64_t count;
  };
  const Case cases[] = {{"said \"hello", 1}, {"\"", 0}, {"...", 0}, {"   ", 0}, {"\"\"\"", 0}, {"*", 0},
                        {"NEAR(", 0},        {"a OR b", 0}, {"hello\" OR \"x", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(storage::count_matching_events(s, c.query), c.count) << c.query;
    EXPECT_EQ(static_cast<int64_t>(storage::search_events(s, c.query, 10).size()), c.count) << c.query;
    EXPECT_EQ(static_cast<int64_t>(storage::search_events_between(s, c.query, 0, kT0 + 1, 10).size()), c.count) << c.query;
    EXPECT_EQ(storage::count_matching_events_between(s, c.query, 0, kT0 + 1), c.count) << c.query;
  }
}

TEST_F(SearchTest, LimitsAreClampedAndRangesIncludeFromOnly) {
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599) "
       "INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
       "SELECT 1000 + i, 'A', 'ax', 'common word ' || i, 'h' || i, 1 FROM n");
  struct Case {
    int64_t limit;
    size_t n;
  };
  for (auto c : {Case{0, 1}, Case{-5, 1}, Case{7, 7}, Case{1000, 500}}) {
    EXPECT_EQ(storage::search_events(s, "common", c.limit).size(), c.n) << c.limit;
    EXPECT_EQ(storage::search_events_between(s, "common", 0, 10'000, c.limit).size(), c.n) << c.limit;
  }
  EXPECT_EQ(storage::count_matching_events_between(s, "common", 1000, 1010), 10);
  auto in_range = storage::search_events_between(s, "common", 1000, 1002, 10);
  ASSERT_EQ(in_range.size(), 2u);
  // Equal scores: newest first.
  EXPECT_EQ(in_range[0].ts_utc, 1001);
}

TEST_F(SearchTest, CorrectionPrefersSmallDistanceThenMoreEvents) {
  for (int i = 0; i < 40; ++i) add_at(kT0 + i, "A", fmt::format("meetinx {}", i));
  for (int i = 0; i < 90; ++i) add_at(kT0 + 100 + i, "A", fmt::format("meetinz n{}", i));
  add_at(kT0 + 500, "A", "cat meeting");
  // meeting itself is excluded; both meetinx and meetinz are at distance 1
  // from "meetinq", and meetinz is held by more events.
  EXPECT_EQ(storage::suggest_correction(s, "Meetinq"), "meetinz");
  EXPECT_EQ(storage::suggest_correction(s, "ct"), std::nullopt);
  // Three letters allow distance 1 only: "cat" -> "cut" yes, "xyz" no.
  EXPECT_EQ(storage::suggest_correction(s, "cut"), "cat");
  EXPECT_EQ(storage::suggest_correction(s, "xyz"), std::nullopt);
  EXPECT_EQ(storage::edit_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(storage::edit_distance("é", "e"), 1u);
}

TEST_F(SearchTest, WordSplitTriesShortLeftPartsFirst) {
  add_at(kT0, "A", "open loops ope nloops");
  EXPECT_EQ(storage::suggest_word_split(s, "openloops"), "ope nloops");
  add_at(kT0 + 1, "A", "abc def");
  EXPECT_EQ(storage::suggest_word_split(s, "abcdef"), "abc def");
  EXPECT_EQ(storage::suggest_word_split(s, "abcde"), std::nullopt);
  EXPECT_EQ(storage::suggest_word_split(s, "zzzzzzzz"), std::nullopt);
}

}  // namespace
