// The session rows the capture engine writes: the app a session was last
// seen in, the text sample its title is made from, and the daily minutes.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "core/text.h"
#include "events_fixture.h"
#include "storage/events/events.h"
#include "storage/sessions/sessions.h"
#include "storage/usage/usage.h"

namespace {

using namespace storage_test;

class SessionStore : public EventStore {};

TEST_F(SessionStore, TouchRecordsTheLatestApp) {
  auto id = storage::open_session(s, "Cursor", "coding", kT0);
  ASSERT_TRUE(id);
  storage::touch_session_app(s, *id, "Xcode");
  storage::touch_session_app(s, "no such id", "Safari");
  EXPECT_EQ(one("SELECT source_app || '|' || kind || '|' || title FROM sessions"), "Xcode|coding|Cursor session");
  EXPECT_EQ(count("SELECT count(*) FROM sessions"), 1);
}

TEST_F(SessionStore, SampleIsTheFirstFiveTextsOfTheSpanCut) {
  add_at(kT0 - 1, "Mail", "before the span");
  // Written out of order: the sample follows capture time, not insertion.
  for (int i = 7; i >= 0; --i) add_at(kT0 + i * kMinute, "Mail", fmt::format("text {}", i));
  add_at(kT0 + 9 * kMinute, "Mail", "after the span");
  EXPECT_EQ(storage::get_session_content_sample(s, kT0, kT0 + 8 * kMinute),
            (std::vector<std::string>{"text 0", "text 1", "text 2", "text 3", "text 4"}));
  // Both ends belong to the span.
  EXPECT_EQ(storage::get_session_content_sample(s, kT0 + 7 * kMinute, kT0 + 9 * kMinute),
            (std::vector<std::string>{"text 7", "after the span"}));
  EXPECT_TRUE(storage::get_session_content_sample(s, kT0 + 10 * kMinute, kT0 + 20 * kMinute).empty());
}

TEST_F(SessionStore, SampleCutsByCharactersAndReadsCompressedText) {
  // 2000 two-byte characters: cut to 1500 characters, not bytes.
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "\xc3\xa9";
  add_at(kT0, "Notes", wide);
  auto sample = storage::get_session_content_sample(s, kT0, kT0);
  ASSERT_EQ(sample.size(), 1u);
  EXPECT_EQ(text::char_count(sample[0]), 1500u);
  EXPECT_EQ(sample[0], wide.substr(0, 3000));

  // Old texts compressed with the trained dictionary read back as written.
  std::vector<std::string> texts;
  for (int i = 0; i < 25; ++i) {
    std::string t = fmt::format("Draft {} of the quarterly plan: ", i);
    while (t.size() < 400) t += fmt::format("budget {} hiring {} roadmap {} ", i, t.size(), i * 3);
    texts.push_back(t);
    add_at(kT0 - 2 * kDay + i, "Notes", t);
  }
  ASSERT_GT(storage::compress_old_events(s, kHour, 300).first, 0u);
  ASSERT_EQ(one("SELECT content FROM events WHERE ts_utc = " + std::to_string(kT0 - 2 * kDay)), "");
  EXPECT_EQ(storage::get_session_content_sample(s, kT0 - 2 * kDay, kT0 - 2 * kDay + 1),
            (std::vector<std::string>{texts[0], texts[1]}));
}

class DailyStats : public EventStore {
 protected:
  DailyStats() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  std::string day(const std::string& date) {
    return one("SELECT coworking_minutes || '|' || minutes_by_kind_json FROM daily_stats WHERE date = '" + date +
               "'");
  }
  // 2023-11-14 00:00 UTC
  static constexpr int64_t kMidnight = 1'699'920'000'000;
};

TEST_F(DailyStats, MinutesAddUpByKindWithFractionsKept) {
  storage::roll_up_session_into_daily_stats(s, "coding", kMidnight + kHour, kMidnight + kHour + 30'000);
  storage::roll_up_session_into_daily_stats(s, "coding", kMidnight + 2 * kHour, kMidnight + 2 * kHour + 30'000);
  EXPECT_EQ(day("2023-11-14"), R"(1.0|{"coding":1.0})");
  storage::roll_up_session_into_daily_stats(s, "research", kMidnight + 3 * kHour, kMidnight + 3 * kHour + 90 * kMinute);
  EXPECT_EQ(day("2023-11-14"), R"(91.0|{"coding":1.0,"research":90.0})");
}

TEST_F(DailyStats, EmptyOrBackwardSessionsAddNothing) {
  storage::roll_up_session_into_daily_stats(s, "coding", kMidnight + kHour, kMidnight + kHour);
  storage::roll_up_session_into_daily_stats(s, "coding", kMidnight + kHour, kMidnight + kHour - kMinute);
  EXPECT_EQ(count("SELECT count(*) FROM daily_stats"), 0);
}

TEST_F(DailyStats, ASessionOverMidnightCountsForTheDayItStarted) {
  storage::roll_up_session_into_daily_stats(s, "writing", kMidnight - 10 * kMinute, kMidnight + 20 * kMinute);
  EXPECT_EQ(day("2023-11-13"), R"(30.0|{"writing":30.0})");
  EXPECT_EQ(day("2023-11-14"), "<none>");
}

TEST_F(DailyStats, UnreadableKindsAreReplacedAndOtherFiguresKept) {
  struct Case {
    const char* stored;
    const char* after;
  } cases[] = {
      {"[1, 2]", R"({"design":2.0})"},
      {"not json", R"({"design":2.0})"},
      {R"({"coding": "ten"})", R"({"design":2.0})"},
      {R"({"design": 1.5, "other": 4})", R"({"design":3.5,"other":4.0})"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM daily_stats");
    exec(fmt::format("INSERT INTO daily_stats (date, tasks_completed, avg_response_time_ms, coworking_minutes, "
                     "minutes_by_kind_json) VALUES ('2023-11-14', 3, 1200, 10, '{}')",
                     c.stored));
    storage::roll_up_session_into_daily_stats(s, "design", kMidnight + kHour, kMidnight + kHour + 2 * kMinute);
    EXPECT_EQ(day("2023-11-14"), std::string("12.0|") + c.after) << c.stored;
    EXPECT_EQ(one("SELECT tasks_completed || '|' || avg_response_time_ms FROM daily_stats"), "3|1200");
  }
}

}  // namespace
