// The job queue: ordering, debounce, claims, failures and repairs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "events_fixture.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"

namespace {

using namespace storage_test;
using nlohmann::json;

class JobsTest : public EventStore {
 protected:
  std::string status(int64_t id) { return one(fmt::format("SELECT status FROM jobs WHERE id = {}", id)); }
};

TEST_F(JobsTest, ClaimOrderIsPriorityThenDueTimeThenId) {
  int64_t low = storage::enqueue_job(s, "situation", json::object(), kT0 - 10);
  int64_t high = storage::enqueue_job_with_priority(s, "situation", json::object(), kT0, 5);
  int64_t later_due = storage::enqueue_job(s, "situation", json::object(), kT0 - 5);
  int64_t same_due = storage::enqueue_job(s, "situation", json::object(), kT0 - 10);
  storage::enqueue_job(s, "situation", json::object(), kT0 + 1);  // 1 ms in the future
  std::vector<int64_t> order;
  while (auto j = storage::claim_next_job(s, kT0)) {
    EXPECT_EQ(j->status, "running");
    order.push_back(j->id);
  }
  EXPECT_EQ(order, (std::vector<int64_t>{high, low, same_due, later_due}));
  EXPECT_EQ(storage::queued_job_count(s, "situation"), 1);
}

TEST_F(JobsTest, DebounceMovesLaterButNeverPastTenMinutes) {
  json p = {{"b", 1}, {"a", "x"}};
  int64_t id = storage::enqueue_job_debounced(s, "world_digest", p, kT0 + 30'000);
  clock.advance_ms(20'000);
  // Keys in another order are the same payload.
  json same = json::parse(R"({"a":"x","b":1})");
  EXPECT_EQ(storage::enqueue_job_debounced(s, "world_digest", same, kT0 + 50'000), id);
  EXPECT_EQ(one("SELECT run_after FROM jobs"), std::to_string(kT0 + 50'000));
  EXPECT_EQ(storage::enqueue_job_debounced(s, "world_digest", p, kT0 + 10'000), id);  // never earlier
  EXPECT_EQ(one("SELECT run_after FROM jobs"), std::to_string(kT0 + 50'000));
  EXPECT_EQ(storage::enqueue_job_debounced(s, "world_digest", p, kT0 + 3'600'000), id);  // capped
  EXPECT_EQ(one("SELECT run_after FROM jobs"), std::to_string(kT0 + 600'000));
  EXPECT_EQ(one("SELECT payload FROM jobs"), R"({"a":"x","b":1})");
  EXPECT_TRUE(storage::has_queued_job(s, "world_digest", R"({"a":"x","b":1})"));
  EXPECT_FALSE(storage::has_queued_job(s, "world_digest", R"({"b":1,"a":"x"})"));
}

TEST_F(JobsTest, BatchClaimTakesOneKindByDueTime) {
  for (int i = 0; i < 5; ++i) storage::enqueue_job(s, "embed_event", json{{"event_id", i}}, kT0 - i);
  storage::enqueue_job(s, "situation", json::object(), kT0 - 100);
  EXPECT_TRUE(storage::claim_more_jobs_of_kind(s, "embed_event", 0, kT0).empty());
  auto got = storage::claim_more_jobs_of_kind(s, "embed_event", 3, kT0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].payload, R"({"event_id":4})");
  EXPECT_EQ(got[0].status, "queued");  // as read; the row is running
  EXPECT_EQ(status(got[0].id), "running");
  EXPECT_EQ(storage::queued_job_count(s, "embed_event"), 2);
}

TEST_F(JobsTest, FailuresKeepFiveHundredCharactersAndCountAttempts) {
  int64_t id = storage::enqueue_job(s, "situation", json::object());
  storage::claim_next_job(s, kT0);
  storage::fail_job(s, id, std::string(2000, 'e'), kT0 + 5000);
  EXPECT_EQ(one("SELECT status || '|' || attempts || '|' || run_after || '|' || length(last_error) FROM jobs"),
            fmt::format("queued|1|{}|500", kT0 + 5000));
  storage::fail_job(s, id, "é" + std::string(600, 'x'), std::nullopt);
  EXPECT_EQ(one("SELECT status || '|' || attempts || '|' || length(last_error) FROM jobs"), "failed|2|500");
  EXPECT_EQ(storage::failed_job_count(s), 1);
  storage::complete_job(s, id);
  EXPECT_EQ(one("SELECT status || '|' || IFNULL(last_error, 'NULL') FROM jobs"), "done|NULL");
}

TEST_F(JobsTest, RepairsReviveRequeueAndStaleRunning) {
  int64_t a = storage::enqueue_job(s, "situation", json::object());
  int64_t b = storage::enqueue_job(s, "situation", json{{"n", 2}});
  storage::claim_next_job(s, kT0);
  storage::claim_next_job(s, kT0);
  storage::fail_job(s, a, "boom", std::nullopt);
  clock.advance_ms(59 * kMinute);
  int64_t now = clock.now_ms();
  EXPECT_EQ(storage::revive_failed_jobs(s, now, now - kHour, 3), 0u);  // failed 59 minutes ago
  EXPECT_EQ(storage::requeue_stale_jobs(s, now - 10 * kMinute), 1u);   // b has run for 59 minutes
  EXPECT_EQ(status(b), "queued");
  clock.advance_ms(2 * kMinute);
  now = clock.now_ms();
  EXPECT_EQ(storage::revive_failed_jobs(s, now, now - kHour, 3), 1u);
  EXPECT_EQ(one(fmt::format("SELECT attempts || '|' || revivals FROM jobs WHERE id = {}", a)), "0|1");
  exec(fmt::format("UPDATE jobs SET status = 'failed', revivals = 3, updated_at = 0 WHERE id = {}", a));
  EXPECT_EQ(storage::revive_failed_jobs(s, now, now - kHour, 3), 0u);
  EXPECT_EQ(storage::requeue_failed_jobs(s, now), 1u);
  EXPECT_EQ(status(a), "queued");
}

TEST_F(JobsTest, DiscardMatchesKindsExactlyAsBoundValues) {
  storage::enqueue_job(s, "it's", json::object());
  storage::enqueue_job(s, "situation", json::object());
  storage::enqueue_job(s, "gone", json::object());
  EXPECT_EQ(storage::discard_unknown_jobs(s, {"it's", "situation"}), 1u);
  EXPECT_EQ(storage::discard_unknown_jobs(s, {"') OR 1=1 OR ('"}), 2u);
  storage::enqueue_job(s, "a", json::object());
  EXPECT_EQ(storage::discard_unknown_jobs(s, {}), 1u);
}

// The purge deletes a batch at a time: many batches' worth still leaves
// exactly the newest done jobs it keeps, and the other jobs.
TEST_F(JobsTest, PurgeInBatchesKeepsTheNewestDoneJobs) {
  storage::enqueue_jobs(s, "situation", std::vector<json>(2'600, json::object()));
  exec("UPDATE jobs SET status = 'done'");
  exec("UPDATE jobs SET status = 'queued' WHERE id = 7");
  EXPECT_EQ(storage::purge_done_jobs(s, 500), 2'099u);
  EXPECT_EQ(one("SELECT min(id) FROM jobs WHERE status = 'done'"), "2101");
  EXPECT_EQ(count("SELECT count(*) FROM jobs"), 501);
  EXPECT_EQ(storage::purge_done_jobs(s, 500), 0u);
  EXPECT_EQ(storage::purge_done_jobs(s, 0), 500u);
  EXPECT_EQ(count("SELECT count(*) FROM jobs"), 1);
}

TEST_F(JobsTest, PruneAndPurgeTouchOnlyDoneJobs) {
  storage::enqueue_jobs(s, "situation", std::vector<json>(600, json::object()));
  exec("UPDATE jobs SET status = 'done'");
  storage::enqueue_job(s, "situation", json::object());
  int64_t failed = storage::enqueue_job(s, "situation", json{{"f", 1}});
  exec(fmt::format("UPDATE jobs SET status = 'failed' WHERE id = {}", failed));
  EXPECT_EQ(storage::purge_done_jobs(s, 500), 100u);
  EXPECT_EQ(one("SELECT min(id) FROM jobs WHERE status = 'done'"), "101");
  EXPECT_EQ(storage::prune_done_jobs(s, kT0), 0u);  // updated exactly at the cut-off
  EXPECT_EQ(storage::prune_done_jobs(s, kT0 + 1), 500u);
  EXPECT_EQ(count("SELECT count(*) FROM jobs"), 2);
  auto stats = storage::job_stats(s);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].status, "failed");
  EXPECT_EQ(stats[1].oldest_created_at, kT0);
}

TEST_F(JobsTest, BatchedEnqueueIsOneTransaction) {
  std::vector<json> payloads;
  for (int i = 0; i < 10'000; ++i) payloads.push_back(json{{"event_id", i}});
  EXPECT_EQ(storage::enqueue_jobs(s, "embed_event", payloads), 10'000u);
  EXPECT_EQ(storage::queued_job_count(s, "embed_event"), 10'000);
  EXPECT_TRUE(storage::has_queued_job(s, "embed_event", storage::embed_event_payload(9999)));
  // A failure stores none of the batch.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON jobs WHEN new.payload = '{\"event_id\":5}' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(storage::enqueue_jobs(s, "embed_event", {json{{"event_id", 4}}, json{{"event_id", 5}}}), storage::StorageError);
  EXPECT_EQ(storage::queued_job_count(s, "embed_event"), 10'000);
  // The lock was left abandoned by the throw and is taken again.
  EXPECT_EQ(storage::enqueue_job(s, "situation", json::object()), 10'001);
}

TEST_F(JobsTest, AClockBeforeTheEpochStopsTheEnqueue) {
  clock.set_now_ms(-1);
  EXPECT_THROW(storage::enqueue_job(s, "situation", json::object()), storage::StorageError);
}

}  // namespace

namespace {

using namespace storage_test;

class AgentFinishedTest : public EventStore {};

TEST_F(AgentFinishedTest, NotesTheAgentAndProposesTheLoopOnce) {
  EXPECT_TRUE(storage::agent_job_reported_finished(s, "loop1", "Essay draft", "Claude", std::string_view("  Sent the draft \n"),
                                            "Write the essay", "the agent said so"));
  EXPECT_EQ(one("SELECT tool || '|' || artifact || '|' || state || '|' || signal_kind || '|' || signal_evidence "
                "FROM task_progress WHERE task_id = 'loop1'"),
            "agent|Essay draft|looks_finished|agent|Sent the draft");
  // A proposal already waiting for review is not made again; the row's
  // times still move.
  clock.advance_ms(kMinute);
  EXPECT_FALSE(storage::agent_job_reported_finished(s, "loop1", "Essay draft", "Claude", std::nullopt, "Write the essay", ""));
  EXPECT_EQ(one("SELECT last_seen FROM task_progress WHERE task_id = 'loop1'"), std::to_string(kT0 + kMinute));
  EXPECT_TRUE(storage::agent_job_reported_finished(s, "loop2", "Deck", "Claude", std::string_view("   "), "Make the deck", ""));
  EXPECT_EQ(one("SELECT signal_evidence FROM task_progress WHERE task_id = 'loop2'"),
            "An agent of yours finished this.");
}

}  // namespace
