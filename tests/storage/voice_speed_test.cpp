#include <gtest/gtest.h>

#include "core/speed.h"
#include "storage/sessions/sessions.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage_fixture.h"
#include "support/temp_home.h"

namespace {

TEST(VoiceSpeed, WaitsFeedTheSpeedReport) {
  testsupport::TempHome home;
  setenv("TZ", "UTC", 1);
  tzset();
  storage_test::TempDir dir;
  auto store = storage::Storage::open_at(dir.path() / "vellory.db", storage_test::test_key());
  const int64_t now = 1'760'000'000'000;
  {
    auto g = db_lock::lock(store.db());
    // waited_ms 0 falls back to total_ms; a turn older than 30 days is out.
    ASSERT_TRUE(storage::sql::exec(g.conn(),
                                   "INSERT INTO voice_turns (session_id, at, waited_ms, total_ms, think_ms, speak_ms) "
                                   "VALUES ('s', 1759999990000, 0, 850, 0, 0),"
                                   "       ('s', 1757000000000, 300, 900, 0, 0)"));
  }
  const auto waits = storage::voice_reply_waits(store, now - 2'592'000'000, now);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].first, 1759999990000);
  EXPECT_EQ(waits[0].second, 850);
  EXPECT_EQ(speed::report(store, now),
            "Nimbo's own measured speed on this computer, last 30 days:\n"
            "- Talk (voice), from the end of a question to the first word of the reply: once, 850 ms on 9 Oct");
}

}  // namespace
