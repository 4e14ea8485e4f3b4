// Samples of a day's reading, application shares, event marks and leisure
// sightings.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "core/text.h"
#include "events_fixture.h"
#include "storage/events/events.h"

namespace {

using namespace storage_test;

class CaptureStatsTest : public EventStore {
 protected:
  void session(const std::string& app, int64_t ended) {
    static int n = 0;
    std::string quoted;
    for (char c : app) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    exec(fmt::format("INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status) "
                     "VALUES ('s{}', 't', 'reading', '{}', 0, {}, 'done')",
                     ++n, quoted, ended));
  }
};

TEST_F(CaptureStatsTest, DayCapturesSampleEvenlyAcrossTheRange) {
  session("O'Reilly Reader", kT0);
  for (int i = 0; i < 45; ++i)
    add_at(kT0 + i, "O'Reilly Reader", fmt::format("{:03} ", i) + std::string(900, 'x'),
           std::string_view(i == 2 ? "Chapter 1 " : i % 4 == 0 ? "  " : "Chapter 1"));
  auto day = storage::day_captures(s, "reading", kT0, kT0 + 44, 20);
  ASSERT_EQ(day.samples.size(), 20u);
  EXPECT_TRUE(day.samples[1].starts_with("002 "));
  EXPECT_TRUE(day.samples[19].starts_with("038 "));
  EXPECT_EQ(text::char_count(day.samples[0]), 800u);
  EXPECT_EQ(day.titles, (std::vector<std::string>{"Chapter 1 ", "Chapter 1"}));
  EXPECT_EQ(storage::day_captures(s, "reading", kT0, kT0 + 9, 20).samples.size(), 10u);
  EXPECT_TRUE(storage::day_captures(s, "reading", kT0, kT0 + 44, 0).samples.empty());
  EXPECT_TRUE(storage::day_captures(s, "other", kT0, kT0 + 44, 20).samples.empty());
}

TEST_F(CaptureStatsTest, SharesMergeNamesThatDifferInMarksOrCase) {
  EXPECT_TRUE(storage::capture_share_by_app(s, 3).empty());
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
       "INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
       "SELECT i, CASE WHEN i <= 40 THEN 'Mail' WHEN i <= 50 THEN 'mail ' WHEN i <= 80 THEN 'Notes' "
       "ELSE 'Slack' END, 'ax', 'c', 'h' || i, 1 FROM n");
  auto shares = storage::capture_share_by_app(s, 3);
  ASSERT_EQ(shares.size(), 3u);
  EXPECT_EQ(shares[0].app_name, "Mail");
  EXPECT_EQ(shares[0].count, 50);
  EXPECT_DOUBLE_EQ(shares[0].share, 50.0);
  EXPECT_DOUBLE_EQ(shares[1].share, 30.0);
  EXPECT_DOUBLE_EQ(shares[2].share, 20.0);
  EXPECT_EQ(storage::capture_share_by_app(s, 0).size(), 0u);
  EXPECT_EQ(storage::count_events_since(s, 90), 11);
}

TEST_F(CaptureStatsTest, PageAddressAndStructuredMarks) {
  int64_t id = add("Safari", "page");
  storage::set_event_page_url(s, id, "https://a.example/");
  storage::mark_event_structured(s, id);
  EXPECT_EQ(one("SELECT page_url || '|' || structured FROM events"), "https://a.example/|1");
  exec("DROP TRIGGER IF EXISTS refuse");
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF structured ON events BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_THROW(storage::mark_event_structured(s, id), storage::StorageError);
}

TEST_F(CaptureStatsTest, LeisureSightingsCountDistinctLocalDays) {
  setenv("TZ", "UTC", 1);
  tzset();
  int64_t day0 = 1'700'006'400'000;  // a midnight UTC
  storage::record_leisure_sighting(s, "  The Expanse ", "Evening", day0 + kHour);
  storage::record_leisure_sighting(s, "the expanse", "Other", day0 + 2 * kHour);  // same day
  EXPECT_EQ(one("SELECT subject || '|' || context || '|' || seen_count FROM leisure_sightings"),
            "The Expanse|Evening|1");
  storage::record_leisure_sighting(s, "THE EXPANSE", "x", day0 - kHour);  // the day before, earlier
  EXPECT_EQ(one("SELECT seen_count || '|' || last_seen_at FROM leisure_sightings"),
            fmt::format("2|{}", day0 + 2 * kHour));
  storage::record_leisure_sighting(s, std::string(120, 'a'), "c", day0);
  storage::record_leisure_sighting(s, std::string(121, 'b'), "c", day0);
  storage::record_leisure_sighting(s, "   ", "c", day0);
  storage::record_leisure_sighting(s, "Chess", "c", day0 + 3 * kHour);
  auto list = storage::leisure_sightings(s, 10);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].subject, "The Expanse");
  EXPECT_EQ(list[1].subject, "Chess");  // equal counts: the latest first
  EXPECT_EQ(storage::leisure_sightings(s, 1).size(), 1u);
}

}  // namespace
