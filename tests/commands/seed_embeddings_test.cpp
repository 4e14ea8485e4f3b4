// Seeding embeddings for recent events through the command table: the
// window of any number of days, the sentences, and a second seeding before
// the worker ran queueing the same events again.
#include <gtest/gtest.h>

#include "commands/settings_commands.h"
#include "core/clock.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "tests/commands/command_fixture.h"

namespace {

using command_test::json;

class SeedEmbeddings : public command_test::CommandFixture {
 protected:
  void SetUp() override { commands::register_settings_commands(reg); }
  int64_t event_at(int64_t ts, std::string_view content) {
    auto [again, id] = storage::insert_event(*db, "Slack", std::nullopt, std::nullopt, "ax", content, content,
                                             static_cast<int64_t>(content.size()), 0, 0, 0.0);
    storage::set_event_time(*db, id, ts);
    return id;
  }
};

TEST_F(SeedEmbeddings, TheWindowHoldsForEveryNumberOfDays) {
  const int64_t now = vclock::get().now_ms();
  constexpr int64_t kDay = 86'400'000;
  event_at(now - 30 * kDay, "a month ago");
  event_at(now - kDay, "yesterday");
  struct Case {
    json args;
    const char* answer;
  } cases[] = {
      {json::object(), "Queued 1 event(s) from the last 7 days."},
      {{{"days", -1}}, "Nothing to do -- the last -1 days are already indexed."},
      {{{"days", INT64_MIN}}, "Nothing to do -- the last -9223372036854775808 days are already indexed."},
      {{{"days", INT64_MAX}}, "Queued 2 event(s) from the last 9223372036854775807 days."},
      {{{"days", 40}}, "Queued 2 event(s) from the last 40 days."},
  };
  for (const auto& c : cases) {
    auto reply = call("seed_recent_embeddings", c.args.dump());
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(json::parse(reply.text), c.answer) << c.args;
  }
  // Nothing ran the jobs: every seeding queued its events again.
  EXPECT_EQ(storage::queued_job_count(*db, "embed_event"), 5);
}

}  // namespace
