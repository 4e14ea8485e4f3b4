// Token counters: what one call adds, the batches written to the store per
// day, engine and purpose, the report, prices and the reasoning health.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/log.h"
#include "models/usage.h"
#include "storage/usage/usage.h"
#include "storage/storage.h"
#include "storage_fixture.h"

namespace {

using namespace storage_test;

class UsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    vclock::install(&clock);
    usage::reset_for_tests();
  }
  void TearDown() override {
    vclock::install(nullptr);
    usage::reset_for_tests();
  }
  // 2023-11-14 22:13:20 UTC
  vclock::ManualClock clock{1'700'000'000'000};
  TempDir dir;
  storage::Storage s = storage::Storage::open_at(dir / "vellory.db", test_key());
  RawDb raw{dir / "vellory.db"};
};

TEST_F(UsageTest, OneCallAddsClampedCountsAndWrittenTokensFromTheThreshold) {
  struct Case {
    int64_t in, cached, out;
    usage::Counts expect;
  };
  const Case cases[] = {
      {1500, 1000, 7, {1500, 1000, 500, 7, 1}},
      {900, 0, 1, {900, 0, 0, 1, 1}},           // below 1,024: nothing written
      {100, 300, 0, {100, 100, 0, 0, 1}},        // cached counted as the input
      {2000, -5, 0, {2000, 0, 2005, 0, 1}},      // negative cached adds nothing; written uses the raw values
      {-10, 5, -3, {0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    usage::reset_for_tests();
    raw.exec("DELETE FROM token_usage");
    usage::record_tokens("cloud", "chat", c.in, c.cached, c.out);
    usage::flush(s);
    EXPECT_EQ(raw.one("SELECT day, input_tokens, cached_tokens, written_tokens, output_tokens, calls FROM token_usage"),
              fmt::format("2023-11-14|{}|{}|{}|{}|{}", c.expect.input_tokens, c.expect.cached_tokens,
                          c.expect.written_tokens, c.expect.output_tokens, c.expect.calls));
  }
}

TEST_F(UsageTest, FlushUpsertsPerDayEngineAndPurpose) {
  usage::record_tokens("cloud", "chat", 10, 4, 3);
  usage::record_tokens("cloud", "chat", 5, 0, 1);
  usage::record_tokens("typesafe", "chat", 1, 0, 1);
  usage::record_tokens("cloud", "briefing", 2, 0, 2);
  usage::flush(s);
  // A second flush with nothing pending writes nothing.
  usage::flush(s);
  clock.advance_ms(2 * 3'600'000);  // past midnight
  usage::record_tokens("cloud", "chat", 1, 0, 1);
  usage::flush(s);
  // The store adds to the row rather than replacing it.
  storage::add_token_usage_full(s, "2023-11-14", "cloud", "chat", 5, 0, 2, 1, 1);
  EXPECT_EQ(raw.rows("SELECT day, engine, purpose, input_tokens, cached_tokens, written_tokens, output_tokens, calls "
                     "FROM token_usage ORDER BY day, engine, purpose"),
            (std::vector<std::string>{"2023-11-14|cloud|briefing|2|0|0|2|1", "2023-11-14|cloud|chat|20|4|2|5|3",
                                      "2023-11-14|typesafe|chat|1|0|0|1|1", "2023-11-15|cloud|chat|1|0|0|1|1"}));
  EXPECT_TRUE(storage::token_usage_since(s, "2023-11-16").empty());
  EXPECT_EQ(storage::token_usage_since(s, "2023-11-14").size(), 4u);
}

TEST_F(UsageTest, StoreAddsCountsPerKeyAndReadsThemBack) {
  ASSERT_TRUE(storage::add_token_usage_full(s, "2023-11-14", "cloud", "chat", 10, 4, 0, 3, 1));
  ASSERT_TRUE(storage::add_token_usage_full(s, "2023-11-14", "cloud", "chat", 5, 0, 2, 1, 1));
  ASSERT_TRUE(storage::add_token_usage_full(s, "2023-11-14", "cloud", "voice", 5, 0, 2, 1, 1));
  ASSERT_TRUE(storage::add_token_usage_full(s, "2023-11-13", "typesafe", "chat", 5, 0, 2, 1, 1));
  auto rows = storage::token_usage_since(s, "2023-11-14");
  ASSERT_EQ(rows.size(), 2u);
  const auto& chat = rows[0].purpose == "chat" ? rows[0] : rows[1];
  EXPECT_EQ(std::vector<int64_t>({chat.input_tokens, chat.cached_tokens, chat.written_tokens, chat.output_tokens,
                                  chat.calls}),
            std::vector<int64_t>({15, 4, 2, 4, 2}));
  EXPECT_EQ(storage::token_usage_since(s, "2023-11-13").size(), 3u);
  EXPECT_TRUE(storage::token_usage_since(s, "2023-11-15").empty());
}

TEST_F(UsageTest, AFailedWriteKeepsTheCountersForTheNextFlush) {
  usage::record_tokens("cloud", "chat", 10, 4, 3);
  usage::record_tokens("cloud", "briefing", 2, 0, 2);
  raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON token_usage WHEN NEW.purpose = 'chat' "
           "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  vlog::Capture log;
  usage::flush(s);  // the worker's thread goes on
  EXPECT_NE(log.text().find("[usage] token counts kept for the next flush: failed to record token usage: disk full"),
            std::string::npos)
      << log.text();
  // Counted while the write was failing: added to what was put back.
  usage::record_tokens("cloud", "chat", 5, 0, 1);
  raw.exec("DROP TRIGGER refuse");
  usage::flush(s);
  usage::flush(s);
  EXPECT_EQ(raw.rows("SELECT purpose, input_tokens, cached_tokens, output_tokens, calls FROM token_usage "
                     "ORDER BY purpose"),
            (std::vector<std::string>{"briefing|2|0|2|1", "chat|15|4|4|2"}));
}

TEST_F(UsageTest, SummarySplitsCloudFromOtherEnginesAndSortsPurposes) {
  raw.exec("INSERT INTO token_usage (day, engine, purpose, input_tokens, cached_tokens, written_tokens, output_tokens, "
           "calls) VALUES ('2023-11-14', 'cloud', 'chat', 1000000, 0, 0, 0, 2), "
           "('2023-11-01', 'cloud', 'briefing', 4, 0, 0, 0, 1), "
           "('2023-11-14', 'Cloud', 'chat', 5, 0, 0, 5, 1), "
           "('2023-10-01', 'cloud', 'old', 99, 0, 0, 0, 1)");
  usage::record_tokens("typesafe", "verdict", 100, 0, 20);
  auto sum = usage::summarize(s);
  EXPECT_EQ(sum.today_cloud, (usage::Counts{1000000, 0, 0, 0, 2}));
  EXPECT_EQ(sum.today_local, (usage::Counts{105, 0, 0, 25, 2}));  // "Cloud" in another case counts as local
  EXPECT_EQ(sum.month_cloud, (usage::Counts{1000004, 0, 0, 0, 3}));
  ASSERT_EQ(sum.by_purpose_month.size(), 4u);
  EXPECT_EQ(sum.by_purpose_month[0].purpose, "chat");
  EXPECT_EQ(sum.by_purpose_month[0].engine, "cloud");
  EXPECT_EQ(sum.by_purpose_month.back().purpose, "briefing");
  // Local work priced at gpt-5.6-terra: (2 x 105 + 12 x 25) / 1e6.
  EXPECT_NEAR(sum.saved_today_usd, 0.00051, 1e-12);
  auto j = usage::to_json(sum);
  EXPECT_EQ(j.begin().key(), "today_cloud");
  EXPECT_EQ(j["today_cloud"].begin().key(), "input_tokens");
}

TEST(UsagePrices, CostByModelAndPurpose) {
  usage::Counts million_out{0, 0, 0, 1'000'000, 1};
  EXPECT_NEAR(usage::cost_usd_for_model("anything", "transcribe", {120, 0, 0, 0, 1}), 0.006, 1e-12);
  EXPECT_NEAR(usage::cost_usd_for_model("gpt-6-sol-2", "chat", million_out), 10.0, 1e-9);
  EXPECT_NEAR(usage::cost_usd_for_model("gpt-7", "chat", million_out), 12.0, 1e-9);
  EXPECT_NEAR(usage::cost_usd_for_model("gpt-4o-mini", "chat", million_out), 0.6, 1e-9);  // exact row, not gpt-4o
  // gpt-6-sol-2: a cache-write price of 2.5 per million.
  EXPECT_NEAR(usage::cost_usd_for_model("gpt-6-sol-2", "chat", {1'000'000, 0, 1'000'000, 0, 1}), 2.5, 1e-9);
  // Cached tokens at a tenth, written clamped to the uncached part.
  EXPECT_NEAR(usage::cost_usd_for_model("gpt-4o", "chat", {1'000'000, 2'000'000, 5, 0, 1}), 0.25, 1e-9);
}

TEST(UsagePrices, FirstPriceByExactThenLongestPrefixWithTheNewerFamiliesRaised) {
  struct Case {
    const char* model;
    double price;
  } cases[] = {
      {"gpt-4o", 2.5},          {"gpt-4o-mini", 0.15},      {"gpt-4o-2024-08-06", 2.5},
      {"gpt-4o-mini-tts", 0.15}, {"gpt-6-sol", 2.5},         {"gpt-6.1-terra", 1.25},
      {"gpt-5.6-luna", 0.25},   {"gpt-6-unknown", 2.5},     {"gpt-5", 2.0},
      {"", 2.0},                {"gpt-4omini", 2.0},        {"gpt-5.6", 2.5},
      {"gpt-6", 2.5},           {"gpt-image-1.5", 5.0},     {"gpt-5-nano-x", 0.05},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(usage::model_price(c.model), c.price) << c.model;
  // The write price of a cost is that price.
  for (const auto& c : cases)
    EXPECT_NEAR(usage::cost_usd_for_model(c.model, "chat", {1'000'000, 0, 1'000'000, 0, 1}), c.price, 1e-9) << c.model;
}

TEST(UsageHealth, TroubleAfterThreeFailuresOneEpisodeAndSuccessClears) {
  usage::reset_for_tests();
  usage::note_reasoning_failure("HTTP 401 invalid_api_key");
  usage::note_reasoning_failure("HTTP 401 invalid_api_key");
  EXPECT_FALSE(usage::reasoning_trouble());
  usage::note_reasoning_failure("HTTP 401 invalid_api_key");
  EXPECT_EQ(usage::reasoning_trouble(), "the API key is not being accepted");
  usage::note_reasoning_failure(std::string(300, 'x'));
  EXPECT_EQ(usage::reasoning_trouble(), std::string(200, 'x'));
  EXPECT_EQ(usage::take_trouble_episodes(), 1u);
  EXPECT_EQ(usage::take_trouble_episodes(), 0u);
  usage::note_reasoning_success();
  EXPECT_FALSE(usage::reasoning_trouble());

  struct Case {
    const char* error;
    const char* sentence;
  };
  const Case cases[] = {{"429 Too Many Requests", "it is busy for a moment; it will be back shortly"},
                        {"not signed in -- open Settings", "you\u2019re signed out"},
                        {"operation timed out", "the network is unreachable"},
                        // The gateway's status and body never reach Settings.
                        {"OpenAI returned HTTP 404 Not Found: {}",
                         "The model Nimbo uses isn't available just now. Try again later."},
                        {"embeddings returned HTTP 500 Internal Server Error: oops",
                         "Nimbo's model had a problem just now. Try again in a minute."},
                        {"weird failure", "weird failure"}};
  for (const auto& c : cases) {
    usage::reset_for_tests();
    for (int i = 0; i < 3; ++i) usage::note_reasoning_failure(c.error);
    EXPECT_EQ(usage::reasoning_trouble(), c.sentence);
  }

  usage::reset_for_tests();
  usage::note_reasoning_backend("cloud", "m", "chat");
  EXPECT_FALSE(usage::last_reasoning_backend());
  usage::note_reasoning_backend("cloud", "m", "review");
  EXPECT_EQ(usage::last_reasoning_backend()->purpose, "review");
}

}  // namespace
