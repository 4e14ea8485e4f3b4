// The dispatcher's payload reading and kinds, on a real store.
#include <gtest/gtest.h>

#include "jobs/dispatch.h"
#include "jobs_fixture.h"
#include "storage/jobs/jobs.h"
#include "storage/storage.h"

namespace {

using nlohmann::json;
using jobs::Outcome;

class Dispatch : public jobs_test::WorkerFixture {
 protected:
  // "done", "waits" or the error text.
  std::string run(std::string kind, std::string payload) {
    storage::Job job{1, std::move(kind), std::move(payload), "running", 0, kT0, std::nullopt, kT0};
    auto r = jobs::run_job(jobs::Context{s, vectors}, job);
    if (!r) return r.error();
    return *r == Outcome::Done ? "done" : "waits";
  }
};

TEST_F(Dispatch, PayloadTable) {
  struct Case {
    const char* kind;
    const char* payload;
    const char* want;
  } cases[] = {
      {"resolve_tasks", R"({"conversation_id": 42})", "missing conversation_id"},
      {"resolve_tasks", R"({"conversation_id": "c1"})", "waits"},
      {"resolve_tasks", "[1]", "missing conversation_id"},
      {"extract_session", R"({"session_id":"s","app_name":"Mail","started_at":1,"ended_at":2})", "done"},
      {"extract_session", R"({"session_id":"s","app_name":"Mail","started_at":"1","ended_at":2})", "missing started_at"},
      {"extract_session", R"({"session_id":"s","app_name":"Mail","started_at":1.5,"ended_at":2})", "missing started_at"},
      {"extract_session", R"({"session_id":"s","app_name":"Mail","started_at":9223372036854775808,"ended_at":2})",
       "missing started_at"},
      {"extract_session", R"({"session_id":"s","app_name":"Mail","started_at":-9223372036854775808,"ended_at":2})",
       "done"},
      {"extract_session", R"({"app_name":7,"started_at":"x"})", "missing session_id"},
      {"extract_session", R"({"session_id":"s","started_at":1,"ended_at":2})", "missing app_name"},
      {"extract_session", R"({"session_id":"s","app_name":"Mail","started_at":1})", "missing ended_at"},
      {"summarise_session", "{}", "unknown job kind summarise_session"},
      {"Build_Episodes", "{}", "unknown job kind Build_Episodes"},
      // No ended session waits: a pass with nothing to do.
      {"build_episodes", "{}", "done"},
      // No event 3 is stored: the job ends quietly.
      {"structure_event", R"({"event_id": 3})", "done"},
      {"structure_event", R"({"event_id": "3"})", "missing event_id"},
      {"structure_event", R"({"event_id": -3})", "missing event_id"},
      {"structure_event", R"({"event_id": 3, "messages": "junk", "thread_is_group": "yes"})", "done"},
      {"structure_event", R"({"event_id": 3, "messages": [{"text": "hi", "text": "again"}]})", "done"},
      {"resolve_mail", R"({"sender": "a", "text": "b"})", "missing ts"},
      {"resolve_mail", R"({"sender": "a", "ts": 5})", "missing text"},
      {"resolve_mail", R"({"text": "b", "ts": 5})", "missing sender"},
      {"resolve_mail", R"({"sender": "a", "text": "b", "ts": 5})", "done"},
      {"classify_dismissal", "{}", "missing task_id"},
      {"audit_resolution", R"({"task_id": null})", "missing task_id"},
      {"resolve_tasks_for_person", R"({"person_id": 1})", "missing person_id"},
      {"extract_conversation", "{}", "missing conversation_id"},
      {"hype_conversation", "{}", "missing conversation_id"},
      {"world_digest", "{}", "missing conversation_id"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.kind, c.payload), c.want) << c.kind << " " << c.payload;

  auto bad = run("resolve_tasks", "not json");
  EXPECT_TRUE(bad.starts_with("bad payload: [json.exception.parse_error")) << bad;
}

TEST_F(Dispatch, EveryKnownKindIsHandledOrWaitsNeverDoneWithoutWork) {
  json full = {{"conversation_id", "c"}, {"task_id", "t"},   {"person_id", "p"},   {"event_id", 1},
               {"session_id", "s"},      {"app_name", "a"},  {"started_at", 1},    {"ended_at", 2},
               {"sender", "x"},          {"text", "y"},      {"ts", 3}};
  ASSERT_EQ(jobs::known_kinds().size(), 20u);
  for (const auto& kind : jobs::known_kinds()) {
    if (kind == "embed_event") continue;  // the worker's batch, never dispatched
    std::string got = run(kind, full.dump());
    // The audits of a loop, the questions and world digest of a conversation
    // that do not exist, a mail no item watches and an empty world have
    // nothing left to do; nor has a learning pass over an empty record, nor a
    // portrait of too few days, nor an episode pass with no ended session.
    if (kind == "build_episodes" || kind == "learn_procedures" || kind == "extract_session" || kind == "classify_dismissal" || kind == "audit_resolution" ||
        kind == "hype_conversation" || kind == "world_digest" || kind == "resolve_mail" ||
        kind == "reconcile_world" || kind == "structure_event" || kind == "refresh_portrait")
      EXPECT_EQ(got, "done") << kind;
    else if (kind == "summarise_session")
      EXPECT_EQ(got, "unknown job kind summarise_session");
    // The profile always has its identity part to write from, and no model
    // is reachable here.
    else if (kind == "refresh_profile")
      EXPECT_EQ(got, "not signed in, so profile cannot run -- sign in under Settings");
    else
      EXPECT_EQ(got, "waits") << kind;
  }
}

TEST_F(Dispatch, ConversationFollowUpsCollapseIntoOneEach) {
  jobs::queue_conversation_followups(s, "c7", kT0);
  clock.advance_ms(kMinute);
  jobs::queue_conversation_followups(s, "c7", kT0 + kMinute);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'hype_conversation' AND status = 'queued'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'world_digest' AND status = 'queued'"), 1);
  EXPECT_EQ(one("SELECT run_after FROM jobs WHERE kind = 'hype_conversation'"), std::to_string(kT0 + 2 * kMinute));
  EXPECT_EQ(one("SELECT run_after FROM jobs WHERE kind = 'world_digest'"), std::to_string(kT0 + 3 * kMinute));
  EXPECT_EQ(one("SELECT payload FROM jobs WHERE kind = 'world_digest'"), R"({"conversation_id":"c7"})");
}

TEST_F(Dispatch, EpisodeAndWorldJobsQueueOnce) {
  jobs::queue_build_episodes(s);
  jobs::queue_build_episodes(s);
  jobs::queue_reconcile_world(s);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'build_episodes' AND payload = '{}'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'reconcile_world' AND payload = '{}'"), 1);
  ASSERT_TRUE(storage::claim_next_job(s, kT0));  // running: no longer queued
  jobs::queue_build_episodes(s);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'build_episodes'"), 2);
}

}  // namespace
