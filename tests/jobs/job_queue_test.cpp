// Job-row helpers beside the queue's own: putting a job back untried,
// holding one kind, and queueing events for embedding without twins.
#include <gtest/gtest.h>

#include "storage/events_fixture.h"
#include "storage/jobs/jobs.h"

namespace {

using nlohmann::json;

class JobQueue : public storage_test::EventStore {};

TEST_F(JobQueue, EmbeddingQueuesSkipEventsAlreadyQueued) {
  int64_t a = add("Notes", "a"), b = add("Notes", "b"), c = add("Notes", "c");
  int64_t done = storage::enqueue_job(s, "embed_event", json{{"event_id", b}});
  storage::enqueue_job(s, "embed_event", json{{"event_id", c}});
  ASSERT_EQ(storage::claim_next_job(s, kT0)->id, done);
  storage::complete_job(s, done);  // a finished job is no twin
  EXPECT_EQ(storage::enqueue_embed_for_events(s, {a, b, c}, kT0 + 5), 2u);
  EXPECT_EQ(storage::enqueue_embed_for_events(s, {a, b, c}, kT0 + 5), 0u);
  EXPECT_EQ(storage::enqueue_embed_for_all_events(s, kT0), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE status = 'queued'"), 3);
  EXPECT_EQ(one(fmt::format("SELECT payload || ' ' || run_after FROM jobs WHERE status = 'queued' AND payload "
                            "LIKE '%:{}}}'",
                            a)),
            fmt::format("{{\"event_id\":{}}} {}", a, kT0 + 5));

  int64_t d = add("Notes", "d");
  EXPECT_EQ(storage::enqueue_embed_for_all_events(s, kT0), 1u);
  EXPECT_EQ(one("SELECT payload FROM jobs ORDER BY id DESC LIMIT 1"), storage::embed_event_payload(d));
  EXPECT_EQ(storage::enqueue_embed_for_events(s, {}, kT0), 0u);
}

TEST_F(JobQueue, DeferAndHoldLeaveAttemptsAlone) {
  int64_t id = storage::enqueue_job(s, "build_episodes", json::object());
  auto claimed = storage::claim_next_job(s, kT0);
  ASSERT_TRUE(claimed);
  storage::fail_job(s, id, "first", kT0);
  ASSERT_TRUE(storage::claim_next_job(s, kT0));
  storage::defer_job(s, id, kT0 + kHour);
  EXPECT_EQ(one(fmt::format("SELECT status || ' ' || attempts || ' ' || run_after || ' ' || last_error FROM jobs "
                            "WHERE id = {}",
                            id)),
            fmt::format("queued 1 {} first", kT0 + kHour));

  int64_t e1 = storage::enqueue_job(s, "embed_event", json{{"event_id", 1}}, kT0);
  int64_t e2 = storage::enqueue_job(s, "embed_event", json{{"event_id", 2}}, kT0 + 10 * kMinute);
  EXPECT_EQ(storage::hold_queued_jobs_of_kind(s, "embed_event", kT0 + 5 * kMinute), 1u);
  EXPECT_EQ(one(fmt::format("SELECT run_after FROM jobs WHERE id = {}", e1)), std::to_string(kT0 + 5 * kMinute));
  EXPECT_EQ(one(fmt::format("SELECT run_after FROM jobs WHERE id = {}", e2)), std::to_string(kT0 + 10 * kMinute));
  EXPECT_EQ(one(fmt::format("SELECT run_after FROM jobs WHERE id = {}", id)), std::to_string(kT0 + kHour));
}

}  // namespace
