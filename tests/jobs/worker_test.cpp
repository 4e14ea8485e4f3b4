// The worker on a real store and index, one pass at a time on a moved
// clock: start-up repairs and switches, retries, the later-build outcome,
// the voice pause, revivals, embedding batches and their failures.
#include <gtest/gtest.h>

#include "core/log.h"
#include "jobs/worker.h"
#include "jobs_fixture.h"
#include "storage/conversations/conversations.h"
#include "storage/jobs/jobs.h"
#include "core/voice_state.h"

namespace {

using nlohmann::json;
using Pass = jobs::Worker::Pass;

class WorkerTest : public jobs_test::WorkerFixture {
 protected:
  ~WorkerTest() override { agent::VOICE_BUSY_AT_MS.store(0); }
};

TEST_F(WorkerTest, FailedJobRetriesAfter5_20_45_80SecondsThenGivesUp) {
  int64_t id = storage::enqueue_job(s, "summarise_session", json::object());
  vlog::Capture cap;
  for (int64_t n = 1; n <= 5; ++n) {
    ASSERT_EQ(worker->pass(), Pass::Ran) << n;
    EXPECT_EQ(job(id, "attempts"), std::to_string(n));
    EXPECT_EQ(job(id, "last_error"), "unknown job kind summarise_session");
    if (n == 5) break;
    EXPECT_EQ(job(id, "status"), "queued");
    EXPECT_EQ(job(id, "run_after"), std::to_string(clock.now_ms() + n * n * 5000));
    clock.advance_ms(n * n * 5000 - 1);
    EXPECT_EQ(worker->pass(), Pass::Idle);
    clock.advance_ms(1);
  }
  EXPECT_EQ(job(id, "status"), "failed");
  EXPECT_NE(cap.text().find(fmt::format("[jobs] #{} summarise_session failed (attempt 1/5): unknown job kind "
                                        "summarise_session -- will retry\n",
                                        id)),
            std::string::npos);
  EXPECT_NE(cap.text().find("(attempt 5/5): unknown job kind summarise_session -- giving up\n"), std::string::npos);
}

TEST_F(WorkerTest, KindOfALaterBuildWaitsAnHourWithAttemptsUnchanged) {
  int64_t a = storage::enqueue_job(s, "situation", json::object());
  int64_t b = storage::enqueue_job(s, "summarise_meeting", json::object());
  int64_t done = storage::enqueue_job(s, "extract_session",
                               json{{"session_id", "s"}, {"app_name", "Mail"}, {"started_at", 1}, {"ended_at", 2}});
  vlog::Capture cap;
  EXPECT_EQ(drain(), 3);
  for (int64_t id : {a, b}) {
    EXPECT_EQ(job(id, "status"), "queued");
    EXPECT_EQ(job(id, "attempts"), "0");
    EXPECT_EQ(job(id, "last_error"), "NULL");
    EXPECT_EQ(job(id, "run_after"), std::to_string(kT0 + kHour));
  }
  EXPECT_EQ(job(done, "status"), "done");
  clock.advance_ms(kHour);
  EXPECT_EQ(drain(), 2);
  EXPECT_EQ(job(a, "attempts"), "0");
  std::string log = cap.text();
  auto first = log.find("[jobs] situation waits for a later build\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("[jobs] situation waits for a later build\n", first + 1), std::string::npos);
  EXPECT_NE(log.find("[jobs] summarise_meeting waits for a later build\n"), std::string::npos);
  EXPECT_EQ(log.find("done in"), log.rfind("done in"));  // only the checked session
}

TEST_F(WorkerTest, VoicePauseHoldsClaimsForNinetySeconds) {
  int64_t id = storage::enqueue_job(s, "build_episodes", json::object());
  agent::VOICE_BUSY_AT_MS.store(static_cast<uint64_t>(kT0 - 30'000));
  EXPECT_EQ(worker->pass(), Pass::Paused);
  EXPECT_EQ(job(id, "status"), "queued");
  agent::VOICE_BUSY_AT_MS.store(static_cast<uint64_t>(kT0 + 5'000));  // a stamp ahead of the clock counts as now
  EXPECT_EQ(worker->pass(), Pass::Paused);
  agent::VOICE_BUSY_AT_MS.store(static_cast<uint64_t>(kT0 - 90'000));
  EXPECT_EQ(worker->pass(), Pass::Ran);
  storage::enqueue_job(s, "build_episodes", json{{"x", 1}});
  agent::VOICE_BUSY_AT_MS.store(0);
  EXPECT_EQ(worker->pass(), Pass::Ran);

  agent::set_voice_busy(true);
  EXPECT_EQ(agent::VOICE_BUSY_AT_MS.load(), static_cast<uint64_t>(kT0));
  agent::set_voice_busy(false);
  EXPECT_EQ(agent::VOICE_BUSY_AT_MS.load(), 0u);
}

TEST_F(WorkerTest, StartUpRequeuesStaleDiscardsUnknownAndAppliesSwitchesOnce) {
  // Claimed 11 and 9 minutes ago (the lower id is claimed first).
  int64_t eleven = storage::enqueue_job(s, "build_episodes", json{{"n", 11}}, kT0 - kHour);
  int64_t nine = storage::enqueue_job(s, "build_episodes", json{{"n", 9}}, kT0 - kHour);
  ASSERT_EQ(storage::claim_next_job(s, kT0 - 11 * kMinute)->id, eleven);
  ASSERT_EQ(storage::claim_next_job(s, kT0 - 9 * kMinute)->id, nine);
  storage::enqueue_job(s, "old_feature", json::object());
  int64_t old_failed = storage::enqueue_job(s, "old_feature", json{{"a", 1}});
  storage::fail_job(s, old_failed, "x", std::nullopt);
  int64_t e1 = add("Mail", "note #1", "Inbox");
  add("Notes", "note #2");
  add("Notes", "note #3");
  storage::enqueue_job(s, "embed_event", json{{"event_id", e1}});  // already queued: not queued twice

  vlog::Capture cap;
  worker->start_up();
  std::string log = cap.text();
  EXPECT_EQ(job(eleven, "status"), "queued");
  EXPECT_EQ(job(nine, "status"), "running");
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'old_feature'"), 0);
  EXPECT_NE(log.find("[jobs] re-queued 1 job(s) left running by a previous run\n"), std::string::npos);
  EXPECT_NE(log.find("[jobs] discarded 2 job(s) for features this build no longer has\n"), std::string::npos);
  EXPECT_NE(log.find("[jobs] worker started\n"), std::string::npos);
  EXPECT_NE(log.find("[jobs] HyPE backfill skipped by design -- only new activity is indexed\n"), std::string::npos);
  EXPECT_NE(log.find("[jobs] world-model backfill skipped by design -- World fills from new activity\n"),
            std::string::npos);
  EXPECT_NE(log.find("[jobs] embedding-text v2 migration: re-enqueueing 3 event embedding(s)\n"), std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'embed_event' AND status = 'queued'"), 3);
  EXPECT_EQ(count("SELECT count(DISTINCT payload) FROM jobs WHERE kind = 'embed_event'"), 3);
  for (auto [key, value] : {std::pair{"hype_backfill_done", "yes"}, {"world_backfill_version", "3"},
                            {"world_backfill_done", "yes"}, {"embedding_text_version", "2"}})
    EXPECT_EQ(s.get_string_setting(key), value) << key;

  vlog::Capture again;
  make_worker()->start_up();
  EXPECT_EQ(again.text(), "[jobs] worker started\n");
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'embed_event'"), 3);
}

TEST_F(WorkerTest, CleanSlateNeedsExactlyOneAndWipesOnce) {
  s.set_string_setting("hype_backfill_done", "yes");
  s.set_string_setting("world_backfill_version", "3");
  s.set_string_setting("world_backfill_done", "yes");
  s.set_string_setting("embedding_text_version", "2");
  for (const char* v : {"true", "11"}) {
    setenv("VELLORY_CLEAN_SLATE", v, 1);
    vlog::Capture cap;
    make_worker()->start_up();
    EXPECT_EQ(cap.text(), "[jobs] worker started\n") << v;
  }
  exec("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, updated_at) "
       "VALUES ('t1', 'Send the deck', 'Slack', 's', 'high', 0, 0)");
  exec("INSERT INTO world_entities (name, kind, summary, updated_at) VALUES ('Goa trip', 'project', 'x', 0)");
  for (int i = 0; i < 2; ++i) {
    auto id = storage::upsert_conversation(s, "Slack", fmt::format("k{}", i), fmt::format("T{}", i), std::nullopt,
                                           kT0 + i);
    ASSERT_TRUE(id);
    ASSERT_TRUE(storage::insert_message_full(s, *id, {std::nullopt, "incoming", fmt::format("hi {}", i), kT0 + i,
                                                      false, 0}));
    exec(fmt::format("UPDATE conversations SET message_count = 1, last_message_at = {} WHERE id = '{}'", kT0 + i,
                     *id));
  }
  setenv("VELLORY_CLEAN_SLATE", "1", 1);
  vlog::Capture cap;
  make_worker()->start_up();
  EXPECT_NE(cap.text().find("[jobs] CLEAN SLATE (opt-in via VELLORY_CLEAN_SLATE): wiping tasks + world, "
                            "re-extracting\n"),
            std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM tasks"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM world_entities"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'extract_conversation'"), 2);
  // Newest conversation first, the next 8 s later.
  EXPECT_EQ(count(fmt::format("SELECT run_after - {} FROM jobs WHERE kind = 'extract_conversation' AND "
                              "payload LIKE '%' || (SELECT id FROM conversations WHERE title = 'T0') || '%'",
                              clock.now_ms())),
            8000);
  EXPECT_EQ(s.get_string_setting("clean_slate_version"), "1");
  vlog::Capture again;
  make_worker()->start_up();
  unsetenv("VELLORY_CLEAN_SLATE");
  EXPECT_EQ(again.text(), "[jobs] worker started\n");
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'extract_conversation'"), 2);
}

TEST_F(WorkerTest, RevivalAfterAnHourAtMostThreeTimes) {
  int64_t id = storage::enqueue_job(s, "build_episodes", json::object());
  for (int round = 1; round <= 4; ++round) {
    ASSERT_TRUE(storage::claim_next_job(s, clock.now_ms()));
    storage::fail_job(s, id, "boom", std::nullopt);
    clock.advance_ms(kHour - 1);
    vlog::Capture cap;
    jobs::revive_parked_jobs(s);
    EXPECT_EQ(job(id, "status"), "failed");
    clock.advance_ms(1);
    jobs::revive_parked_jobs(s);
    if (round <= 3) {
      EXPECT_EQ(job(id, "status"), "queued") << round;
      EXPECT_EQ(job(id, "attempts"), "0");
      EXPECT_EQ(job(id, "revivals"), std::to_string(round));
      EXPECT_EQ(cap.text(), "[jobs] revived 1 parked job(s) for another run\n");
    } else {
      EXPECT_EQ(job(id, "status"), "failed");
      EXPECT_EQ(cap.text(), "");
    }
  }
}

TEST_F(WorkerTest, FortyEventsEmbedAsThirtyTwoThenEight) {
  std::vector<int64_t> ids;
  for (int k = 1; k <= 40; ++k) {
    ids.push_back(add("Notes", fmt::format("note #{}", k)));
    storage::enqueue_job(s, "embed_event", json{{"event_id", ids.back()}});
  }
  vlog::Capture cap;
  EXPECT_EQ(worker->pass(), Pass::Ran);
  EXPECT_EQ(worker->pass(), Pass::Ran);
  EXPECT_EQ(worker->pass(), Pass::Idle);
  ASSERT_EQ(embed_calls.size(), 2u);
  EXPECT_EQ(embed_calls[0].size(), 32u);
  EXPECT_EQ(embed_calls[1].size(), 8u);
  EXPECT_EQ(embed_calls[0][0], "Notes\nnote #1");
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE embedded_at = " + std::to_string(kT0)), 40);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE status = 'done'"), 40);
  EXPECT_EQ(vectors.count(), 40u);
  EXPECT_EQ(vectors.search(jobs_test::unit_vector(ids[7]), 3).at(0).id, ids[7]);
  EXPECT_NE(cap.text().find("[jobs] embed batch: 32 job(s), 32 vector(s) in "), std::string::npos);
  EXPECT_NE(cap.text().find("[jobs] embed batch: 8 job(s), 8 vector(s) in "), std::string::npos);
}

TEST_F(WorkerTest, EmbedPayloadProblemsAndDeletedEvents) {
  int64_t e = add("Mail", "note #5", "Inbox");
  int64_t as_text = storage::enqueue_job(s, "embed_event", json{{"event_id", std::to_string(e)}});
  int64_t fraction = storage::enqueue_job(s, "embed_event", json{{"event_id", 1.5}});
  int64_t missing = storage::enqueue_job(s, "embed_event", json{{"id", e}});
  int64_t gone = storage::enqueue_job(s, "embed_event", json{{"event_id", e + 100}});
  int64_t good = storage::enqueue_job(s, "embed_event", json{{"event_id", e}});
  EXPECT_EQ(worker->pass(), Pass::Ran);
  for (int64_t id : {as_text, fraction, missing}) {
    EXPECT_EQ(job(id, "status"), "failed");
    EXPECT_EQ(job(id, "last_error"), "missing event_id");
    EXPECT_EQ(job(id, "attempts"), "1");
  }
  EXPECT_EQ(job(gone, "status"), "done");
  EXPECT_EQ(job(good, "status"), "done");
  ASSERT_EQ(embed_calls.size(), 1u);
  EXPECT_EQ(embed_calls[0], (std::vector<std::string>{"Mail \u2014 Inbox\nnote #5"}));
}

TEST_F(WorkerTest, FailedEmbeddingHoldsEveryEmbedClaimWithDoublingBackOff) {
  for (int k = 1; k <= 3; ++k) storage::enqueue_job(s, "embed_event", json{{"event_id", add("Notes", fmt::format("n #{}", k))}});
  answer = [](const std::vector<std::string>&) -> Result<std::vector<std::vector<float>>> { return fail("boom"); };
  vlog::Capture cap;
  EXPECT_EQ(worker->pass(), Pass::Ran);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE status = 'queued' AND attempts = 1 AND last_error = "
                  "'embedding failed: boom' AND run_after = " +
                  std::to_string(kT0 + 60'000)),
            3);
  EXPECT_NE(cap.text().find("[embed] batch of 3 failed: boom\n"), std::string::npos);
  EXPECT_NE(cap.text().find("[jobs] embed batch: 3 job(s), 0 vector(s) in "), std::string::npos);
  // A new event's job, due now, is put back untried until the hold ends.
  int64_t fresh = storage::enqueue_job(s, "embed_event", json{{"event_id", add("Notes", "n #4")}});
  EXPECT_EQ(worker->pass(), Pass::Ran);
  EXPECT_EQ(job(fresh, "status"), "queued");
  EXPECT_EQ(job(fresh, "attempts"), "0");
  EXPECT_EQ(job(fresh, "run_after"), std::to_string(kT0 + 60'000));
  EXPECT_EQ(worker->pass(), Pass::Idle);
  EXPECT_EQ(embed_calls.size(), 1u);

  // Each failure in a row doubles the hold, up to 15 minutes.
  int64_t expected_hold = 60'000;
  for (int failures = 2; failures <= 7; ++failures) {
    clock.advance_ms(expected_hold - 1);
    EXPECT_EQ(worker->pass(), Pass::Idle);
    clock.advance_ms(1);
    EXPECT_EQ(worker->pass(), Pass::Ran);
    EXPECT_EQ(embed_calls.size(), static_cast<size_t>(failures));
    EXPECT_EQ(embed_calls.back().size(), 4u);
    expected_hold = std::min<int64_t>(expected_hold * 2, 900'000);
    EXPECT_EQ(worker->embed_hold_until(), clock.now_ms() + expected_hold);
  }
  EXPECT_EQ(expected_hold, 900'000);
  EXPECT_EQ(vectors.count(), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE embedded_at IS NOT NULL"), 0);

  // A success ends the hold; the next failure holds for a minute again.
  answer = unit_answer;
  clock.advance_ms(expected_hold);
  EXPECT_EQ(worker->pass(), Pass::Ran);
  EXPECT_EQ(vectors.count(), 4u);
  EXPECT_EQ(worker->embed_hold_until(), 0);
  answer = [](const std::vector<std::string>&) -> Result<std::vector<std::vector<float>>> { return fail("boom"); };
  storage::enqueue_job(s, "embed_event", json{{"event_id", add("Notes", "n #5")}});
  EXPECT_EQ(worker->pass(), Pass::Ran);
  EXPECT_EQ(worker->embed_hold_until(), clock.now_ms() + 60'000);
}

TEST_F(WorkerTest, ThrowingEmbedderGivesUpTheWholeBatchAndTheWorkerGoesOn) {
  for (int k = 1; k <= 2; ++k) storage::enqueue_job(s, "embed_event", json{{"event_id", add("Notes", fmt::format("n #{}", k))}});
  answer = [](const std::vector<std::string>&) -> Result<std::vector<std::vector<float>>> {
    throw std::runtime_error("index out of range");
  };
  vlog::Capture cap;
  EXPECT_EQ(worker->pass(), Pass::Ran);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE status = 'failed' AND last_error = 'panicked: index out of range'"),
            2);
  EXPECT_NE(cap.text().find("[jobs] embed batch of 2 panicked (index out of range) -- those jobs given up, worker "
                            "carries on\n"),
            std::string::npos);
  int64_t next = storage::enqueue_job(s, "extract_session", json{{"session_id", "s"}, {"app_name", "a"}, {"started_at", 1},
                                                       {"ended_at", 2}});
  EXPECT_EQ(worker->pass(), Pass::Ran);
  EXPECT_EQ(job(next, "status"), "done");
}

TEST_F(WorkerTest, DatabaseErrorIsLoggedAndTheLoopSleepsAndGoesOn) {
  int64_t id = storage::enqueue_job(s, "extract_session", json{{"session_id", "s"}, {"app_name", "a"}, {"started_at", 1},
                                                     {"ended_at", 2}});
  exec("CREATE TRIGGER no_done BEFORE UPDATE OF status ON jobs WHEN NEW.status = 'done' "
       "BEGIN SELECT RAISE(ABORT, 'disk is gone'); END");
  vlog::Capture cap;
  std::atomic<bool> running{true};
  std::vector<int64_t> sleeps;
  worker->run(running, [&](int64_t ms) {
    sleeps.push_back(ms);
    running = false;
  });
  EXPECT_EQ(sleeps, (std::vector<int64_t>{1000}));
  EXPECT_NE(cap.text().find("[jobs] database error, trying again in a second: failed to complete job"),
            std::string::npos);
  EXPECT_NE(cap.text().find("[jobs] worker stopped\n"), std::string::npos);
  // The row stays running and comes back with the stale check.
  exec("DROP TRIGGER no_done");
  EXPECT_EQ(job(id, "status"), "running");
  clock.advance_ms(jobs::kStaleAgeMs + 1);
  for (int i = 0; i < 58; ++i) worker->pass();
  EXPECT_EQ(job(id, "status"), "running");
  EXPECT_EQ(worker->pass(), Pass::Ran);  // the 60th pass re-queues it, then runs it
  EXPECT_EQ(job(id, "status"), "done");
}

TEST_F(WorkerTest, StartUpCompactsAFragmentedIndex) {
  for (int k = 0; k < 65; ++k) ASSERT_TRUE(vectors.upsert_many({{k, jobs_test::unit_vector(k)}}));
  ASSERT_GT(vectors.fragment_count(), 64u);
  vlog::Capture cap;
  worker->start_up();
  EXPECT_NE(cap.text().find(fmt::format("[jobs] vector store is {} files -- compacting before serving jobs\n",
                                        65)),
            std::string::npos)
      << cap.text();
  EXPECT_NE(cap.text().find("[jobs] startup compaction took "), std::string::npos);
  EXPECT_EQ(vectors.count(), 65u);
}

}  // namespace
