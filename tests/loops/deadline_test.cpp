// Deadline words to instants, with the zone pinned; and the start-up re-read.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/log.h"
#include "loops/tasks.h"
#include "loops_fixture.h"

namespace {

void pin_tz(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// Epoch ms of a wall-clock time in India (UTC+5:30, no daylight saving),
// worked out without the code under test.
int64_t ist(int y, int m, int d, int h = 23, int min = 59) {
  struct tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = min;
  return (static_cast<int64_t>(timegm(&tm)) - 19800) * 1000;
}

constexpr std::optional<int64_t> kNone = std::nullopt;

TEST(Deadlines, PhraseTable) {
  pin_tz("Asia/Kolkata");
  const int64_t wed10 = ist(2025, 1, 15, 10, 0);  // Wednesday
  struct Case {
    const char* label;
    int64_t now;
    std::optional<int64_t> want;
  } cases[] = {
      {"", wed10, kNone},
      {"   ", wed10, kNone},
      {"none", wed10, kNone},
      {"N/A", wed10, kNone},
      {"No deadline", wed10, kNone},
      {"sometime", wed10, kNone},
      {"5pm", ist(2025, 1, 15, 16, 0), ist(2025, 1, 15, 17, 0)},
      {"5pm", ist(2025, 1, 15, 18, 0), ist(2025, 1, 16, 17, 0)},
      {"today 5pm", ist(2025, 1, 15, 18, 0), ist(2025, 1, 15, 17, 0)},
      {"tonight 9pm", wed10, ist(2025, 1, 15, 21, 0)},
      {"by 5 pm", wed10, ist(2025, 1, 15, 17, 0)},
      {"5 p.m.", wed10, ist(2025, 1, 15, 17, 0)},
      {"17:00", wed10, ist(2025, 1, 15, 17, 0)},
      {"tonight 9", wed10, ist(2025, 2, 9)},
      {"12am", wed10, ist(2025, 1, 16, 0, 0)},
      {"12pm", wed10, ist(2025, 1, 15, 12, 0)},
      {"0am", wed10, kNone},
      {"13pm", wed10, kNone},
      {"friday 5pm", ist(2025, 1, 17, 18, 0), ist(2025, 1, 17, 17, 0)},
      {"5pm friday", wed10, ist(2025, 1, 17)},
      {"next friday", wed10, ist(2025, 1, 24)},
      {"next friday", ist(2025, 1, 17, 9, 0), ist(2025, 1, 24)},
      {"latest by fri", wed10, ist(2025, 1, 17)},
      {"this week", ist(2025, 1, 18, 9, 0), ist(2025, 1, 24)},
      {"weekend", ist(2025, 1, 19, 9, 0), ist(2025, 1, 19)},
      {"end of month", ist(2025, 1, 31, 9, 0), ist(2025, 1, 31)},
      {"due by the end of the month", wed10, ist(2025, 1, 31)},
      {"by end of next week", wed10, ist(2025, 1, 24)},
      {"in 2 hours", wed10, wed10 + 7'200'000},
      {"within 30 mins", wed10, wed10 + 1'800'000},
      {"in a week", wed10, ist(2025, 1, 22)},
      {"in 3 months", wed10, ist(2025, 4, 15)},
      {"in 2 days at 5pm", wed10, ist(2025, 1, 17, 17, 0)},
      {"in -2 days", wed10, ist(2025, 1, 13)},
      {"in the morning", wed10, kNone},
      {"in 2 fortnights", wed10, kNone},
      {"march 5", ist(2025, 4, 10, 9, 0), ist(2026, 3, 5)},
      {"april 2", ist(2025, 4, 20, 9, 0), ist(2025, 4, 2)},
      {"5/3", wed10, ist(2025, 3, 5)},
      {"5/3/25", wed10, ist(2025, 3, 5)},
      {"31/2", wed10, kNone},
      {"the 31st", ist(2025, 4, 10, 9, 0), ist(2025, 5, 31)},
      {"tommorow!", wed10, ist(2025, 1, 16)},
      {"kal", wed10, ist(2025, 1, 16)},
      {"parso", wed10, ist(2025, 1, 17)},
      {"kal subah", wed10, ist(2025, 1, 16, 9, 0)},
      {"kal shaam", wed10, ist(2025, 1, 16, 18, 0)},
      {"is hafte", wed10, ist(2025, 1, 17)},
      {"ASAP please", wed10, ist(2025, 1, 15)},
      {"Friday afternoon", wed10, ist(2025, 1, 17)},
      {"Tomorrow, 11 am", wed10, ist(2025, 1, 16, 11, 0)},
      // Counts so large that the arithmetic would overflow give nothing.
      {"in 9223372036854775807 hours", wed10, kNone},
      {"in 99999999999999 days", wed10, kNone},
      {"in 9223372036854775807 months", wed10, kNone},
      {"in 99999999999999999999 days", wed10, kNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tasks::deadline_ts_from_label(c.label, c.now), c.want) << '"' << c.label << '"';
}

TEST(Deadlines, DaylightSavingGapGivesNone) {
  pin_tz("America/New_York");
  // 9 March 2025: clocks jump from 02:00 to 03:00.
  auto ny = [](int d, int h, int m) { return *timeref::local_time_on({2025, 3, static_cast<uint32_t>(d)}, h, m); };
  EXPECT_EQ(tasks::deadline_ts_from_label("2:30am", ny(9, 1, 0)), kNone);
  EXPECT_EQ(tasks::resolve_deadline_phrase("in 2 days at 2:30am", ny(7, 9, 0)), kNone);
  // The whole label names no instant, so its shorter leading run decides.
  EXPECT_EQ(tasks::deadline_ts_from_label("in 2 days at 2:30am", ny(7, 9, 0)), ny(9, 23, 59));
  EXPECT_EQ(tasks::deadline_ts_from_label("in 2 days at 3:30am", ny(7, 9, 0)), ny(9, 3, 30));
  // 2 November 2025: 01:30 happens twice; the earlier one counts.
  auto first = timeref::local_time_on({2025, 11, 2}, 1, 30);
  ASSERT_TRUE(first);
  EXPECT_EQ(tasks::deadline_ts_from_label("sunday 1:30am", *first - 86'400'000), first);
}

TEST(Deadlines, WordReaders) {
  using tasks::ClockTime;
  EXPECT_EQ(tasks::parse_clock_time("9:30"), (ClockTime{9, 30}));
  EXPECT_EQ(tasks::parse_clock_time("9:30pm,"), (ClockTime{21, 30}));
  EXPECT_EQ(tasks::parse_clock_time("+5pm"), (ClockTime{17, 0}));
  EXPECT_EQ(tasks::parse_clock_time("5"), std::nullopt);
  EXPECT_EQ(tasks::parse_clock_time("pm"), std::nullopt);
  EXPECT_EQ(tasks::parse_clock_time("24:00"), std::nullopt);
  EXPECT_EQ(tasks::parse_clock_time("9:60"), std::nullopt);
  EXPECT_EQ(tasks::parse_clock_time("-1:00"), std::nullopt);
  EXPECT_EQ(tasks::month_number("sept."), 9u);
  EXPECT_EQ(tasks::month_number("marketing"), 3u);
  EXPECT_EQ(tasks::month_number("ma"), std::nullopt);
  EXPECT_EQ(tasks::day_of_month_word("22nd,"), 22u);
  EXPECT_EQ(tasks::day_of_month_word("32"), std::nullopt);
  EXPECT_TRUE(tasks::is_misspelt_tomorrow("tommorrow"));
  EXPECT_TRUE(tasks::is_misspelt_tomorrow("Tomorow"));
  EXPECT_FALSE(tasks::is_misspelt_tomorrow("tomorrow"));
  EXPECT_FALSE(tasks::is_misspelt_tomorrow("tomw"));
  EXPECT_EQ(tasks::fix_misspelt_tomorrow("tomorow?!"), "tomorrow?!");
  EXPECT_EQ(tasks::last_day_of_month({2024, 2, 10}), (timeref::Date{2024, 2, 29}));
  EXPECT_EQ(tasks::last_day_of_month({2025, 12, 1}), (timeref::Date{2025, 12, 31}));
}

class RereadTest : public loops_test::LoopsDbTest {};

TEST_F(RereadTest, OncePerDatabaseThenBackfillEveryStart) {
  pin_tz("Asia/Kolkata");
  const int64_t mar3 = ist(2025, 3, 3, 10, 0);
  // No stored time: only a spaced am/pm label is given one in the first pass.
  add("spaced", "Call Ann", fmt::format("deadline_label = '5 pm', created_at = {}", mar3));
  // A stored time one day early is put right; another difference is kept.
  add("dayoff", "Send deck",
      fmt::format("deadline_label = 'tomorrow', created_at = {}, deadline_ts = {}", mar3, ist(2025, 3, 3)));
  add("other", "Pay rent",
      fmt::format("deadline_label = 'tomorrow', created_at = {}, deadline_ts = {}", mar3, ist(2025, 3, 9)));
  // Any status, no time: the every-start backfill.
  add("done", "Book room",
      fmt::format("deadline_label = 'tomorrow', created_at = {}, status = 'done'", mar3));
  add("blank", "Other", fmt::format("deadline_label = '  ', created_at = {}", mar3));
  vlog::Capture cap;
  tasks::reread_deadlines(s);
  EXPECT_EQ(one("SELECT deadline_ts FROM tasks WHERE id = 'spaced'"), std::to_string(ist(2025, 3, 3, 17, 0)));
  EXPECT_EQ(one("SELECT deadline_ts FROM tasks WHERE id = 'dayoff'"), std::to_string(ist(2025, 3, 4)));
  EXPECT_EQ(one("SELECT deadline_ts FROM tasks WHERE id = 'other'"), std::to_string(ist(2025, 3, 9)));
  EXPECT_EQ(one("SELECT deadline_ts FROM tasks WHERE id = 'done'"), std::to_string(ist(2025, 3, 4)));
  EXPECT_EQ(one("SELECT deadline_ts FROM tasks WHERE id = 'blank'"), "NULL");
  EXPECT_NE(cap.text().find("[tasks] deadlines read again: 2 changed"), std::string::npos) << cap.text();
  EXPECT_NE(cap.text().find("[tasks] deadline backfill: 1/1 resolved"), std::string::npos) << cap.text();
  EXPECT_EQ(one("SELECT value FROM settings WHERE key = 'deadline_reread_v1'"), "true");

  // Second start: the once-per-database pass does not run again.
  exec(fmt::format("UPDATE tasks SET deadline_ts = {} WHERE id = 'dayoff'", ist(2025, 3, 3)));
  add("later", "Ship it", fmt::format("deadline_label = 'in 2 days', created_at = {}", mar3));
  vlog::Capture cap2;
  tasks::reread_deadlines(s);
  EXPECT_EQ(one("SELECT deadline_ts FROM tasks WHERE id = 'dayoff'"), std::to_string(ist(2025, 3, 3)));
  EXPECT_EQ(one("SELECT deadline_ts FROM tasks WHERE id = 'later'"), std::to_string(ist(2025, 3, 5)));
  EXPECT_EQ(cap2.text().find("deadlines read again"), std::string::npos);
}

}  // namespace

namespace {

TEST(Deadlines, EndOfLocalDayAcrossZones) {
  struct Case {
    const char* tz;
    timeref::Date date;
    std::optional<int64_t> want;
  } cases[] = {
      {"Asia/Kolkata", {2025, 3, 9}, ist(2025, 3, 9)},
      {"Europe/London", {2025, 3, 30}, 1743375540000},        // the day the clocks go forward, in summer time
      {"America/Santiago", {2024, 4, 6}, 1712458740000},     // 23:59 happens twice: the first
      {"Pacific/Apia", {2011, 12, 30}, std::nullopt},        // a day the zone skipped
      {"UTC", {2025, 2, 30}, std::nullopt},                  // no such date
  };
  for (const auto& c : cases) {
    pin_tz(c.tz);
    EXPECT_EQ(tasks::end_of_local_day(c.date), c.want) << c.tz;
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
