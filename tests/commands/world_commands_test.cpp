// The world view's commands and the small status commands over a real
// database: the entity list's cap, corrections and their history, forgets,
// relearning recent conversations (also two at once), the looked-away
// moments, resuming the guard and the two fixed status replies.
#include "commands/world.h"

#include <thread>

#include "commands/observation.h"
#include "core/clock.h"
#include "core/guard.h"
#include "core/log.h"
#include "storage/privacy/privacy.h"
#include "tests/commands/command_fixture.h"

namespace {

using command_test::json;

constexpr int64_t kNow = 1'700'000'000'000;

struct WorldCommands : command_test::CommandFixture {
  vclock::ManualClock clock{kNow};
  std::shared_ptr<guard::PrivacyGuard> guard = std::make_shared<guard::PrivacyGuard>();

  WorldCommands() {
    vclock::install(&clock);
    app.registry().manage(guard);
    commands::register_world(reg);
    commands::register_observation(reg);
    record("guard-state");
  }
  ~WorldCommands() override { vclock::install(nullptr); }

  void entity(const std::string& name, const std::string& kind, const std::string& summary, int64_t at) {
    exec("INSERT INTO world_entities (name, kind, summary, updated_at) VALUES ('" + name + "', '" + kind + "', '" +
         summary + "', " + std::to_string(at) + ")");
  }
  void conversations(int n) {
    for (int i = 0; i < n; ++i)
      exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, message_count, created_at, "
                       "updated_at, last_message_at) VALUES ('c{0}', 'Slack', 'k{0}', 't{0}', 1, 1, 1, {1})",
                       i, 1000 + i));
  }
  std::string jobs() {
    return one("SELECT group_concat(payload || '@' || (run_after - " + std::to_string(kNow) +
               "), ' ') FROM (SELECT payload, run_after FROM jobs WHERE kind = 'world_digest' ORDER BY run_after, id)");
  }
};

TEST_F(WorldCommands, TheEntityListIsCappedAtTheNewestHundred) {
  for (int i = 0; i < 150; ++i) entity(fmt::format("Thing {:03}", i), "thing", "s", kNow - 150 + i);
  auto got = ok("get_world_entities");
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got[0]["name"], "Thing 149");
  EXPECT_EQ(got[99]["name"], "Thing 050");
  const std::string first =
      R"([{"name":"Thing 149","kind":"thing","summary":"s","status":null,"updated_at":1699999999999,"relation":null},)";
  EXPECT_EQ(call("get_world_entities").text.substr(0, first.size()), first);
}

TEST_F(WorldCommands, CorrectionsChangeOnlyAMatchingEntityAndKeepEachVersion) {
  entity("Acme Corp", "org", "a supplier", kNow - 10);
  struct Case {
    const char* args;
    bool changed;
  };
  const Case cases[] = {
      {R"({"name":"Acme Corp","kind":"org","summary":"   "})", false},            // blank summary
      {R"({"name":"Acme Corp","kind":"project","summary":"ours"})", false},       // another kind
      {R"({"name":"Globex","kind":"org","summary":"a rival"})", false},           // nobody
      {R"({"name":"acme CORP","kind":"org","summary":" our supplier ","status":" paid "})", true},
      {R"({"name":"Acme Corp","kind":"org","summary":"our main supplier","status":null})", true},
      {R"({"name":"Acme Corp","kind":"org","summary":"the supplier","extra":1})", true},
  };
  int versions = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    clock.advance_ms(1);
    EXPECT_EQ(ok("correct_world_entity", c.args), c.changed);
    versions += c.changed;
    EXPECT_EQ(one("SELECT count(*) FROM world_entity_versions"), std::to_string(versions));
  }
  EXPECT_EQ(one("SELECT summary || '|' || coalesce(status, 'NULL') || '|' || updated_at FROM world_entities"),
            fmt::format("the supplier|NULL|{}", kNow + 6));
  auto history = ok("world_entity_history", R"({"name":"ACME corp","kind":"org"})");
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0], json::parse(fmt::format(R"({{"summary":"our main supplier","status":null,)"
                                                R"("reason":"user_correction","held_from":{},"replaced_at":{}}})",
                                                kNow + 5, kNow + 6)));
  EXPECT_EQ(history[1]["summary"], "our supplier");
  EXPECT_EQ(history[1]["status"], "paid");
  EXPECT_EQ(history[2]["summary"], "a supplier");
  EXPECT_EQ(ok("world_entity_history", R"({"name":"Acme Corp","kind":"project"})"), json::array());
  EXPECT_NE(rejected("correct_world_entity", R"({"name":"Acme Corp","kind":"org"})").find("summary"),
            std::string::npos);
}

TEST_F(WorldCommands, TheHistoryShowsTwentyVersions) {
  entity("Acme Corp", "org", "v", kNow);
  for (int i = 0; i < 25; ++i) {
    clock.advance_ms(1);
    ASSERT_TRUE(commands::correct_world_entity_body(*db, "Acme Corp", "org", fmt::format("v{}", i), std::nullopt));
  }
  auto history = ok("world_entity_history", R"({"name":"Acme Corp","kind":"org"})");
  ASSERT_EQ(history.size(), 20u);
  EXPECT_EQ(history[0]["summary"], "v23");
}

TEST_F(WorldCommands, RelearningSpreadsTheDigestsAndReusesQueuedOnes) {
  conversations(3);
  vlog::Capture log;
  EXPECT_EQ(ok("relearn_recent_conversations", R"({"limit":2})"), 2);
  EXPECT_EQ(jobs(), R"({"conversation_id":"c2"}@0 {"conversation_id":"c1"}@4000)");
  EXPECT_NE(log.text().find("[people] relearn: 2 conversation(s) queued for re-digest, 0 already queued (coalesced)"),
            std::string::npos)
      << log.text();
  // Again with the default: the two queued ones are reused, one is new.
  EXPECT_EQ(ok("relearn_recent_conversations"), 3);
  EXPECT_EQ(jobs(), R"({"conversation_id":"c2"}@0 {"conversation_id":"c1"}@4000 {"conversation_id":"c0"}@8000)");
  EXPECT_NE(log.text().find("[people] relearn: 1 conversation(s) queued for re-digest, 2 already queued (coalesced)"),
            std::string::npos)
      << log.text();
  // The limit is a count: a negative one is refused while decoding.
  auto negative = call("relearn_recent_conversations", R"({"limit":-1})");
  EXPECT_FALSE(negative.ok);
  EXPECT_EQ(json::parse(negative.text),
            "invalid args `limit` for command `relearn_recent_conversations`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(ok("relearn_recent_conversations", R"({"limit":0})"), 0);
  EXPECT_EQ(one("SELECT count(*) FROM jobs"), "3");
  EXPECT_FALSE(call("relearn_recent_conversations", R"({"limit":2.5})").ok);
}

TEST_F(WorldCommands, TwoRelearnsAtOnceLeaveOneJobPerConversation) {
  conversations(40);
  commands::Relearned a, b;
  std::thread one_run([&] { a = commands::relearn_recent_conversations_body(*db, std::nullopt); });
  std::thread other_run([&] { b = commands::relearn_recent_conversations_body(*db, std::nullopt); });
  one_run.join();
  other_run.join();
  EXPECT_EQ(a.listed, 40);
  EXPECT_EQ(b.listed, 40);
  EXPECT_EQ(a.queued + b.queued, 40);
  EXPECT_EQ(a.coalesced + b.coalesced, 40);
  EXPECT_EQ(one("SELECT count(*) FROM jobs WHERE kind = 'world_digest'"), "40");
  EXPECT_EQ(one("SELECT count(DISTINCT payload) FROM jobs"), "40");
}

TEST_F(WorldCommands, ForgettingAnEntityRemovesItAndKeepsItsNameOutOfTheLog) {
  entity("Acme Corp", "org", "a supplier", kNow);
  entity("Acme Corp", "project", "our project", kNow);
  vlog::Capture log;
  EXPECT_EQ(ok("forget_world_entity", R"({"name":"Acme Corp","kind":"org"})"), json(nullptr));
  EXPECT_EQ(one("SELECT group_concat(kind) FROM world_entities"), "project");
  EXPECT_NE(log.text().find("[world] forget org <11 bytes withheld> (user correction)"), std::string::npos)
      << log.text();
  // An unknown one is no error to the page.
  EXPECT_EQ(ok("forget_world_entity", R"({"name":"Globex","kind":"org"})"), json(nullptr));
}

TEST_F(WorldCommands, TheLookedAwayListShowsTheNewestFifty) {
  for (int i = 0; i < 51; ++i) {
    clock.set_now_ms(kNow + i);
    storage::record_blind_event(*db, "app", fmt::format("window {}", i));
  }
  auto got = ok("list_blind_events");
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(got[0], json::parse(fmt::format(R"({{"trigger_type":"app","detail":"window 50","created_at":{}}})",
                                            kNow + 50)));
  EXPECT_EQ(got[49]["detail"], "window 1");
}

TEST_F(WorldCommands, ResumeWakesALookedAwayGuardAndLeavesAnOffOneAlone) {
  EXPECT_EQ(ok("resume_observation"), json(nullptr));
  EXPECT_EQ(guard->state(), guard::GuardState::Off);
  EXPECT_TRUE(emitted("guard-state").empty());

  auto fx = guard::storage_effects(*db, {});
  guard->activate(fx);
  guard->blind_now(fx);
  ASSERT_EQ(guard->state(), guard::GuardState::Blinded);
  EXPECT_EQ(ok("resume_observation"), json(nullptr));
  EXPECT_EQ(guard->state(), guard::GuardState::Active);
  auto sent = emitted("guard-state");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["state"], "active");
}

TEST_F(WorldCommands, FixedStatusReplies) {
  EXPECT_EQ(call("build_environment").text, "null");
  EXPECT_EQ(call("line_socket_open").text, "false");
  EXPECT_EQ(call("get_memory_graph").text.substr(0, 9), R"({"nodes":)");
}

}  // namespace
