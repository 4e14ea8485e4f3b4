// The review page's list commands over the registry and a real database.
#include "commands/review_lists.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/db_lock.h"
#include "storage/sql.h"
#include "tests/commands/command_fixture.h"

namespace {

constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kHour = 3'600'000;

struct ReviewLists : command_test::CommandFixture {
  vclock::ManualClock clock{kNow};
  ReviewLists() {
    vclock::install(&clock);
    commands::register_review_lists(reg);
  }
  ~ReviewLists() override { vclock::install(nullptr); }

  void exec(const std::string& batch) {
    auto guard = db_lock::lock(db->db());
    auto r = storage::sql::exec(guard.conn(), batch.c_str());
    ASSERT_TRUE(r) << r.error();
  }
  // An open loop with a ready event check-in whose deadline passed `ago` ms before now.
  void checkin(const std::string& id, int64_t ago) {
    exec(fmt::format("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, "
                     "updated_at) VALUES ('{0}', 'Dinner {0}', 'Slack', 's', 'high', 0, 0);"
                     "INSERT INTO checkins (task_id, is_event, deadline_ts, state, judged_at) "
                     "VALUES ('{0}', 1, {1}, 'ready', 0);",
                     id, kNow - ago));
  }
};

TEST_F(ReviewLists, SweepReachesBackThirtySixHours) {
  checkin("recent", 30 * kHour);
  checkin("old", 40 * kHour);
  auto swept = ok("list_sweep");
  ASSERT_EQ(swept.size(), 1u) << swept.dump();
  EXPECT_EQ(swept[0]["task_id"], "recent");
  EXPECT_EQ(ok("list_checkins_open").size(), 2u);
  EXPECT_TRUE(ok("stale_facts").is_array());
  EXPECT_TRUE(ok("draft_topics").is_array());
}

}  // namespace
