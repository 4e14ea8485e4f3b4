#include "core/timeref.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>

namespace {

void pin_tz(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// Epoch ms of a wall-clock time in India (UTC+5:30, no daylight saving),
// computed without the code under test.
int64_t ist(int y, int m, int d, int h = 0, int min = 0) {
  struct tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = min;
  return (static_cast<int64_t>(timegm(&tm)) - 19800) * 1000;
}

// Thursday 9 October 2025, 10:00 in Kolkata.
const int64_t kNow = ist(2025, 10, 9, 10, 0);

TEST(TimeRef, QuestionsTable) {
  pin_tz("Asia/Kolkata");
  struct Case {
    const char* question;
    const char* phrase;  // nullptr: no window
    int64_t start, end;
    const char* rest;
  };
  const Case cases[] = {
      {"What did the designer send yesterday?", "yesterday", ist(2025, 10, 8), ist(2025, 10, 9),
       "What did the designer send?"},
      {"  Remind me to call the bank tomorrow ", nullptr, 0, 0, "Remind me to call the bank tomorrow"},
      {"What was due by Friday", "friday", ist(2025, 10, 3), ist(2025, 10, 4), "What was due by"},
      {"What happened in March", "in march", ist(2025, 3, 1), ist(2025, 4, 1), "What happened"},
      {"What happened in December", "in december", ist(2024, 12, 1), ist(2025, 1, 1), "What happened"},
      {"What did I do since yesterday", "yesterday", ist(2025, 10, 8), ist(2025, 10, 9), "What did I do"},
      {"pichle hafte kya hua", "last week", ist(2025, 9, 29), ist(2025, 10, 6), "kya hua"},
      {"kal raat kya hua", "yesterday evening", ist(2025, 10, 8, 17), ist(2025, 10, 9), "kya hua"},
      {"parso ki meeting", "day before yesterday", ist(2025, 10, 7), ist(2025, 10, 8), "parso ki meeting"},
      {"notes from last 3 days", "last 3 days", ist(2025, 10, 6), kNow, "notes"},
      {"notes 3 days ago", "3 days ago", ist(2025, 10, 6), ist(2025, 10, 7), "notes"},
      {"notes two weeks back", "two weeks back", ist(2025, 9, 22), ist(2025, 9, 29), "notes"},
      {"past week notes", "past week", ist(2025, 9, 29), ist(2025, 10, 6), "notes"},
      {"what was said in may", "in may", ist(2025, 5, 1), ist(2025, 6, 1), "what was said"},
      {"what was said may", nullptr, 0, 0, "what was said may"},
      {"sent on 2024-03-12", "on 2024-03-12", ist(2024, 3, 12), ist(2024, 3, 13), "sent"},
      {"sent 2025-10-09", nullptr, 0, 0, "sent 2025-10-09"},
      {"sent 12/03", "12/03", ist(2025, 3, 12), ist(2025, 3, 13), "sent"},
      {"sent 12/10", "12/10", ist(2024, 10, 12), ist(2024, 10, 13), "sent"},
      {"sent 12/03/24", "12/03/24", ist(2024, 3, 12), ist(2024, 3, 13), "sent"},
      {"sent 12 march", "12 march", ist(2025, 3, 12), ist(2025, 3, 13), "sent"},
      {"what happened yesterday and last week", "last week", ist(2025, 9, 29), ist(2025, 10, 6),
       "what happened yesterday and"},
      {"yesterday?", "yesterday", ist(2025, 10, 8), ist(2025, 10, 9), "?"},
      {"calls last night", "last night", ist(2025, 10, 8, 17), ist(2025, 10, 9), "calls"},
      {"calls this week", "this week", ist(2025, 10, 6), kNow, "calls"},
      {"calls this evening", "this evening", ist(2025, 10, 9, 17), ist(2025, 10, 9, 17) + 1, "calls"},
      {"calls this morning", "this morning", ist(2025, 10, 9, 5), kNow, "calls"},
      {"calls on monday", "on monday", ist(2025, 10, 6), ist(2025, 10, 7), "calls"},
      {"calls on sat", "on sat", ist(2025, 10, 4), ist(2025, 10, 5), "calls"},
      {"calls sat", nullptr, 0, 0, "calls sat"},
      {"calls thursday", "thursday", ist(2025, 10, 2), ist(2025, 10, 3), "calls"},
      {"back in 2019 we did", "back in 2019", ist(2019, 1, 1), ist(2020, 1, 1), "we did"},
      {"during march 2023 was", "during march 2023", ist(2023, 3, 1), ist(2023, 4, 1), "was"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    auto r = timeref::window_for_question(c.question, kNow);
    EXPECT_EQ(r.question, c.rest);
    if (!c.phrase) {
      EXPECT_FALSE(r.window.has_value()) << r.window->phrase;
      continue;
    }
    ASSERT_TRUE(r.window.has_value());
    EXPECT_EQ(r.window->phrase, c.phrase);
    EXPECT_EQ(r.window->start_ms, c.start);
    EXPECT_EQ(r.window->end_ms, c.end);
  }
}

TEST(TimeRef, DaylightSavingGapsAndRepeats) {
  pin_tz("America/Sao_Paulo");
  // Clocks jumped from 00:00 to 01:00 on 4 November 2018.
  EXPECT_FALSE(timeref::local_time_on({2018, 11, 4}, 0, 0).has_value());
  EXPECT_TRUE(timeref::local_time_on({2018, 11, 4}, 1, 0).has_value());
  const int64_t monday_noon = 1541426400000;  // 2018-11-05 12:00 local (UTC-2)
  EXPECT_FALSE(timeref::window_for_question("what did I send yesterday", monday_noon).window.has_value());

  pin_tz("America/New_York");
  // 01:30 happened twice on 3 November 2024: the earlier instant (EDT).
  EXPECT_EQ(timeref::local_time_on({2024, 11, 3}, 1, 30), 1730611800000);
  EXPECT_FALSE(timeref::local_time_on({2024, 11, 3}, 24, 0).has_value());
  EXPECT_FALSE(timeref::local_time_on({2024, 2, 30}, 0, 0).has_value());
}

TEST(TimeRef, IsoDatesAreReadStrictly) {
  struct Case {
    const char* text;
    std::optional<timeref::Date> date;
  };
  const Case cases[] = {{"2026-09-14", timeref::Date{2026, 9, 14}}, {"2024-02-29", timeref::Date{2024, 2, 29}},
                        {"2025-02-29", std::nullopt}, {"2026-13-01", std::nullopt}, {"2026-09-14x", std::nullopt},
                        {"2026-9-14", std::nullopt},  {" 2026-09-14", std::nullopt}, {"2026/09/14", std::nullopt},
                        {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(timeref::parse_iso_date(c.text), c.date) << c.text;
}

TEST(TimeRef, WeekdayWords) {
  struct Case {
    const char* word;
    std::optional<uint32_t> day;
  };
  const Case cases[] = {{"monday", 0}, {"sun", 6}, {"friday.,", 4}, {"Friday", std::nullopt},
                        {".,", std::nullopt}, {"", std::nullopt}, {"someday", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(timeref::weekday_from_word(c.word), c.day) << c.word;
}

}  // namespace
