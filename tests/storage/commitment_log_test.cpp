// The commitment log, the loop figures per person read from it, and the
// review-signal listing.
#include <gtest/gtest.h>

#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "people_fixture.h"

namespace {

using namespace people_test;
constexpr int64_t kHour = 3'600'000;

class CommitmentLogTest : public PeopleStoreTest {
 protected:
  void log(const std::string& kind, const std::string& loop, int64_t at, const std::string& who = "ana") {
    clock.set_now_ms(at);
    auto guard = db_lock::lock(s.db());
    EXPECT_TRUE(storage::log_commitment_event(guard.conn(), kind, loop, who, "detail"));
  }
};

TEST_F(CommitmentLogTest, LogsOneRowWithTheClockTime) {
  {
    auto guard = db_lock::lock(s.db());
    EXPECT_TRUE(storage::log_commitment_event(guard.conn(), "commitment_opened", "t1", std::nullopt, std::nullopt));
  }
  EXPECT_EQ(one("SELECT ts, kind, commitment_id, person_id, detail FROM world_events"),
            fmt::format("{}|commitment_opened|t1|NULL|NULL", kNow));
}

TEST_F(CommitmentLogTest, MedianIsTheUpperMiddleOfTheCompletionTimes) {
  person("ana", "Ana");
  for (int h = 1; h <= 4; ++h) {
    std::string loop = fmt::format("t{}", h);
    log("commitment_opened", loop, kNow);
    log("commitment_completed", loop, kNow + h * kHour);
  }
  auto stats = storage::person_stats(s, "ana");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->display_name, "Ana");
  EXPECT_EQ(stats->completed, 4);
  EXPECT_EQ(stats->median_completion_ms, 10'800'000);
  EXPECT_EQ(stats->last_event_at, kNow + 4 * kHour);
}

TEST_F(CommitmentLogTest, EachLoopCountsOnceByItsLatestEvent) {
  person("ana", "Ana");
  // Reopened and completed again: counted once, two times from its only opening.
  log("commitment_opened", "again", kNow);
  log("commitment_completed", "again", kNow + 1 * kHour);
  log("commitment_reopened", "again", kNow + 2 * kHour);
  log("commitment_completed", "again", kNow + 5 * kHour);
  // Completed without a logged opening: no time.
  log("commitment_completed", "restored", kNow + 6 * kHour);
  // Latest event a reopening: open.
  log("commitment_opened", "back", kNow);
  log("commitment_completed", "back", kNow + 1 * kHour);
  log("commitment_reopened", "back", kNow + 1 * kHour);
  log("commitment_opened", "gone", kNow);
  log("commitment_dismissed", "gone", kNow + 7 * kHour);
  // Another person's loop is not counted.
  log("commitment_opened", "other", kNow + 9 * kHour, "ben");

  auto stats = storage::person_stats(s, "ana");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->open, 1);
  EXPECT_EQ(stats->completed, 2);
  EXPECT_EQ(stats->dismissed, 1);
  // Completion times 1 h, 1 h and 5 h.
  EXPECT_EQ(stats->median_completion_ms, 1 * kHour);
  EXPECT_EQ(stats->last_event_at, kNow + 7 * kHour);
}

TEST_F(CommitmentLogTest, APersonWithoutEventsAndAnUnknownOne) {
  person("ana", "Ana");
  auto stats = storage::person_stats(s, "ana");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->open + stats->completed + stats->dismissed, 0);
  EXPECT_FALSE(stats->median_completion_ms);
  EXPECT_EQ(stats->last_event_at, 0);
  EXPECT_FALSE(storage::person_stats(s, "nobody"));
}

TEST_F(CommitmentLogTest, ReviewSignalsNewestFirstAndReviewedOnlyOnRequest) {
  exec("INSERT INTO review_signals (id, kind, task_id, description, created_at, reviewed, confirmed) VALUES "
       "('old', 'k', 't', 'd', 1, 0, NULL), ('seen', 'k', 't', 'd', 2, 1, 1), ('new', 'k', 't', 'd', 3, 0, 0), "
       "('bad', 'k', 't', 'd', 'not a time', 0, NULL)");
  auto ids = [](const std::vector<storage::ReviewSignal>& v) {
    std::string out;
    for (const auto& r : v) out += r.id + " ";
    return out;
  };
  auto open = storage::list_review_signals(s, false);
  ASSERT_TRUE(open);
  EXPECT_EQ(ids(*open), "new old ");
  EXPECT_EQ(open->front().confirmed, false);
  auto all = storage::list_review_signals(s, true);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(*all), "new seen old ");

  exec("DROP TABLE review_signals");
  auto gone = storage::list_review_signals(s, true);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "failed to prepare review signals query");
}

}  // namespace
