// The dashboard from daily rows on a real store: tiles and their changes,
// the month against the month before, kinds of work helped most, day lists
// across daylight-saving changes, the day's answer latency and how fast the
// user replies to a person.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "core/timeref.h"
#include "events_fixture.h"
#include "storage/usage/usage.h"

namespace {

using namespace storage_test;

int64_t utc_ms(int y, int mo, int d, int h = 12, int mi = 0) {
  const auto day = timeref::day_number_of({y, static_cast<uint32_t>(mo), static_cast<uint32_t>(d)});
  return day * 86'400'000 + h * 3'600'000LL + mi * 60'000LL;
}

// The date `back` days before y-m-d, by the calendar.
std::string date_before(int y, int mo, int d, int back) {
  const time_t t = static_cast<time_t>(utc_ms(y, mo, d) / 1000 - back * 86'400LL);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

class Dashboard : public EventStore {
 protected:
  Dashboard() { zone("UTC"); }
  ~Dashboard() override { zone("UTC"); }
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void row(const std::string& date, int64_t tasks, double minutes, const std::string& kinds = "{}",
           const std::string& avg = "NULL") {
    exec(fmt::format("INSERT INTO daily_stats (date, tasks_completed, avg_response_time_ms, coworking_minutes, "
                     "minutes_by_kind_json) VALUES ('{}', {}, {}, {}, '{}')",
                     date, tasks, avg, minutes, kinds));
  }
  const storage::StatTile& tile(const storage::DashboardStats& d, const std::string& key) {
    for (const auto& t : d.tiles)
      if (t.key == key) return t;
    throw std::runtime_error("no tile " + key);
  }
};

TEST_F(Dashboard, NoRowsGiveZerosEverywhere) {
  clock.set_now_ms(utc_ms(2023, 11, 14));
  const auto j = storage::to_json(storage::get_dashboard_stats(s));
  EXPECT_EQ(j.dump(),
            R"({"coworking_minutes_this_month":0.0,"coworking_delta_pct":null,"tiles":[)"
            R"({"key":"tasks_completed","label":"Tasks completed","value":0.0,"delta_pct":null,"sparkline":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]},)"
            R"({"key":"avg_response_time_ms","label":"Avg. response time","value":0.0,"delta_pct":null,"sparkline":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]},)"
            R"({"key":"coworking_minutes","label":"Co-working minutes","value":0.0,"delta_pct":null,"sparkline":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]},)"
            R"({"key":"corrections_count","label":"Corrections needed","value":0.0,"delta_pct":null,"sparkline":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]}],)"
            R"("weekly_activity":[{"date":"2023-11-08","minutes_by_kind":{}},{"date":"2023-11-09","minutes_by_kind":{}},)"
            R"({"date":"2023-11-10","minutes_by_kind":{}},{"date":"2023-11-11","minutes_by_kind":{}},)"
            R"({"date":"2023-11-12","minutes_by_kind":{}},{"date":"2023-11-13","minutes_by_kind":{}},)"
            R"({"date":"2023-11-14","minutes_by_kind":{}}],"helped_most":[]})");
}

TEST_F(Dashboard, ATileComparesTodayWithYesterday) {
  clock.set_now_ms(utc_ms(2023, 11, 14));
  struct Case {
    std::optional<int64_t> yesterday;
    int64_t today;
    std::optional<double> delta;
  } cases[] = {{4, 6, 50.0}, {0, 6, std::nullopt}, {6, 0, -100.0}, {std::nullopt, 6, std::nullopt}};
  for (const auto& c : cases) {
    exec("DELETE FROM daily_stats");
    if (c.yesterday) row("2023-11-13", *c.yesterday, 0);
    row("2023-11-14", c.today, 0, "{}", "1500");
    row("2023-11-09", 3, 0);
    const auto d = storage::get_dashboard_stats(s);
    const auto& t = tile(d, "tasks_completed");
    EXPECT_EQ(t.value, static_cast<double>(c.today));
    EXPECT_EQ(t.delta_pct, c.delta);
    EXPECT_EQ(t.sparkline,
              (std::vector<double>{0, 0, 0, 0, 0, 0, 3, 0, 0, 0, static_cast<double>(c.yesterday.value_or(0)),
                                   static_cast<double>(c.today)}));
    // A day whose average is null reads 0.
    EXPECT_EQ(tile(d, "avg_response_time_ms").value, 1500.0);
    EXPECT_EQ(tile(d, "avg_response_time_ms").delta_pct, std::nullopt);
  }
}

TEST_F(Dashboard, KindsHelpedMostShareTheLastThirtyDays) {
  clock.set_now_ms(utc_ms(2023, 11, 14));
  row("2023-11-14", 0, 20, R"({"coding": 20, "design": 0})");
  row("2023-11-01", 0, 20, R"({"coding": 10, "writing": 10})");
  row("2023-10-16", 0, 0, "not json");
  row("2023-10-15", 0, 99, R"({"writing": 99})");  // 31 days back: outside
  const auto d = storage::get_dashboard_stats(s);
  ASSERT_EQ(d.helped_most.size(), 2u);
  EXPECT_EQ(d.helped_most[0].kind, "coding");
  EXPECT_DOUBLE_EQ(d.helped_most[0].pct, 75.0);
  EXPECT_EQ(d.helped_most[1].kind, "writing");
  EXPECT_DOUBLE_EQ(d.helped_most[1].pct, 25.0);
  EXPECT_EQ(d.weekly_activity.back().minutes_by_kind, (std::map<std::string, double>{{"coding", 20}, {"design", 0}}));
}

TEST_F(Dashboard, MonthAgainstTheMonthBefore) {
  struct Case {
    int64_t now;
    std::vector<std::pair<std::string, double>> rows;
    double this_month;
    std::optional<double> delta;
  } cases[] = {
      // 45 a day against 30 a day; a row of September is neither month.
      {utc_ms(2023, 11, 14),
       {{"2023-11-01", 60}, {"2023-11-10", 30}, {"2023-10-20", 20}, {"2023-10-25", 40}, {"2023-09-20", 500}},
       90,
       50.0},
      // Early in a month: the last month's rows; 1 October is in the
      // 62-day window but of neither month.
      {utc_ms(2023, 12, 2), {{"2023-12-01", 10}, {"2023-11-30", 20}, {"2023-10-01", 1000}}, 10, -50.0},
      // 30 days back is still this month: no month before.
      {utc_ms(2023, 1, 31), {{"2023-01-02", 10}, {"2022-12-31", 5}}, 10, std::nullopt},
      // A month before without minutes: no change.
      {utc_ms(2023, 11, 14), {{"2023-11-01", 10}, {"2023-10-20", 0}}, 10, std::nullopt},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM daily_stats");
    clock.set_now_ms(c.now);
    for (const auto& [date, minutes] : c.rows) row(date, 0, minutes);
    const auto d = storage::get_dashboard_stats(s);
    EXPECT_DOUBLE_EQ(d.coworking_minutes_this_month, c.this_month) << c.now;
    ASSERT_EQ(d.coworking_delta_pct.has_value(), c.delta.has_value()) << c.now;
    if (c.delta) { EXPECT_DOUBLE_EQ(*d.coworking_delta_pct, *c.delta) << c.now; }
  }
}

TEST_F(Dashboard, DayListsStepByCalendarDaysAcrossDaylightSaving) {
  struct Case {
    const char* tz;
    int64_t now;
    int y, mo, d;  // the local date of now
  } cases[] = {
      {"Europe/Berlin", utc_ms(2024, 10, 27, 22, 30), 2024, 10, 27},     // 23:30 on the day clocks went back
      {"Europe/Berlin", utc_ms(2024, 3, 31, 22, 30), 2024, 4, 1},        // 00:30 the day after they went forward
      {"America/New_York", utc_ms(2024, 11, 4, 4, 30), 2024, 11, 3},     // 23:30 on the day clocks went back
      {"America/New_York", utc_ms(2024, 3, 11, 4, 30), 2024, 3, 11},     // 00:30 the day after they went forward
      {"Australia/Lord_Howe", utc_ms(2024, 10, 6, 13, 15), 2024, 10, 7}, // a half-hour change
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    zone(c.tz);
    clock.set_now_ms(c.now);
    exec("DELETE FROM daily_stats");
    // Day k before today has k + 1 tasks, so a repeated or skipped day shows.
    for (int back = 0; back < 14; ++back) row(date_before(c.y, c.mo, c.d, back), back + 1, 0);
    const auto d = storage::get_dashboard_stats(s);
    EXPECT_EQ(tile(d, "tasks_completed").sparkline,
              (std::vector<double>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    ASSERT_EQ(d.weekly_activity.size(), 7u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(d.weekly_activity[i].date, date_before(c.y, c.mo, c.d, 6 - i));
  }
}

TEST_F(Dashboard, AnswerLatencyIsTheDaysTruncatedAverage) {
  const int64_t midnight = utc_ms(2023, 11, 14, 0, 0);
  clock.set_now_ms(midnight - kMinute);
  storage::record_ask_latency(s, 9000);  // yesterday
  for (int64_t ms : {1000, 2000, 4000}) {
    clock.set_now_ms(midnight + kHour + ms);
    storage::record_ask_latency(s, ms);
  }
  EXPECT_EQ(one("SELECT avg_response_time_ms FROM daily_stats WHERE date = '2023-11-14'"), "2333");
  EXPECT_EQ(one("SELECT avg_response_time_ms FROM daily_stats WHERE date = '2023-11-13'"), "9000");
  clock.set_now_ms(midnight + kDay + 1);
  storage::record_ask_latency(s, 500);
  EXPECT_EQ(one("SELECT avg_response_time_ms FROM daily_stats WHERE date = '2023-11-15'"), "500");
  // The day's other figures are left alone.
  storage::roll_up_session_into_daily_stats(s, "coding", midnight + kDay + 2, midnight + kDay + 2 + kMinute);
  storage::record_ask_latency(s, 1500);
  EXPECT_EQ(one("SELECT avg_response_time_ms || '|' || coworking_minutes FROM daily_stats WHERE date = '2023-11-15'"),
            "1000|1.0");
}

TEST_F(Dashboard, ReplyLatencyNeedsFiveAnsweredMessages) {
  exec("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, last_message_at) VALUES "
       "('c1', 'Slack', 'k1', 'A', 0, 0, 0), ('c2', 'Slack', 'k2', 'B', 0, 0, 0)");
  int n = 0;
  auto message = [&](const char* conv, const char* direction, int64_t at, const char* person = "p1", int real = 1) {
    exec(fmt::format("INSERT INTO messages (conversation_id, direction, text, text_hash, ts_utc, person_id, ts_is_real) "
                     "VALUES ('{}', '{}', 't', 'h{}', {}, '{}', {})",
                     conv, direction, n++, at, person, real));
  };
  // Gaps of 1..6 minutes, each answered in its own conversation turn.
  for (int i = 1; i <= 4; ++i) {
    message("c1", "incoming", kT0 + i * kHour);
    message("c1", "outgoing", kT0 + i * kHour + i * kMinute);
  }
  message("c2", "incoming", kT0);  // never answered in its conversation
  message("c1", "incoming", kT0 - kDay, "p1", 0);  // a guessed time
  EXPECT_EQ(storage::reply_latency_ms(s, "p1"), std::nullopt);
  for (int i = 5; i <= 6; ++i) {
    message("c1", "incoming", kT0 + i * kHour);
    message("c1", "outgoing", kT0 + i * kHour + i * kMinute);
  }
  EXPECT_EQ(storage::reply_latency_ms(s, "p1"), 4 * kMinute);
  EXPECT_EQ(storage::reply_latency_ms(s, "nobody"), std::nullopt);
}

}  // namespace
