// The watches' routines and readings through the real agents client against
// a loopback back end: the Morning report agent found or made, a routine
// made and a refusal kept, a lost connection that still records what was
// made, orphan routines deleted, the results read back, and a sync and a
// fetch that overlap keeping both changes.
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/log.h"
#include "review/watches.h"
#include "tests/agents/agents_client_fixture.h"
#include "tests/review/watches_fixture.h"

namespace {

using agents_test::json;
using testsupport::Reply;
using watches_test::kMorning;
using watches_test::watch;

struct WatchSync : agents_test::AgentsBench {
  WatchSync() {
    setenv("TZ", "UTC", 1);
    tzset();
    vclock::install(&clock);
  }
  ~WatchSync() override { vclock::install(nullptr); }
  void SetUp() override {
    AgentsBench::SetUp();
    accept_key();
  }
  // The agents list answers these agents.
  void listed(const json& agents) { server.route("/v1/agents", std::nullopt, Reply::json(200, json{{"agents", agents}}.dump())); }
  json named(const std::string& id, const std::string& name) const {
    json a = wire(id);
    a["name"] = name;
    return a;
  }
  std::vector<testsupport::RecordedRequest> to(const std::string& method, const std::string& target) const {
    std::vector<testsupport::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == method && r.target == target) out.push_back(r);
    return out;
  }
  watches::Watch of(const std::string& id) const {
    for (const auto& w : watches::list(db))
      if (w.id == id) return w;
    ADD_FAILURE() << "no watch " << id;
    return {};
  }
  vclock::ManualClock clock{kMorning};
};

TEST_F(WatchSync, MakesTheAgentARoutineAndKeepsARefusal) {
  watches::save(db, {watch("a", "https://x.com/me"), watch("b", "https://b.io/d"), watch("off", "https://c.io", false)});
  // "/v1/agents" both lists (GET) and makes (POST) agents.
  server.set_responder([&](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
    if (r.target == "/v1/agents")
      return r.method == "POST" ? Reply::json(200, named("m/1", "Morning report").dump())
                                : Reply::json(200, json{{"agents", {named("other", "Scout")}}}.dump());
    if (r.target != "/v1/agents/m%2F1/routines") return std::nullopt;
    if (json::parse(r.body)["label"] == "Label a") return Reply::json(201, R"({"id":"r-a"})");
    return Reply::json(403, R"({"error":"Routines need the Mac app."})");
  });
  db.set_string_setting("briefing_hour", "3");

  vlog::Capture log;
  auto done = watches::sync_routines(app);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(db.get_string_setting("watches_agent_id"), "m/1");
  auto made = to("POST", "/v1/agents");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(json::parse(made[0].body)["name"], "Morning report");
  EXPECT_EQ(json::parse(made[0].body)["may_memory"], true);
  EXPECT_EQ(json::parse(made[0].body)["may_google"], false);

  auto asked = to("POST", "/v1/agents/m%2F1/routines");
  ASSERT_EQ(asked.size(), 2u) << "the switched-off watch gets no routine";
  EXPECT_EQ(asked[0].header("authorization"), "Bearer tok");
  const json body = json::parse(asked[0].body);
  EXPECT_EQ(body, (json{{"label", "Label a"}, {"goal", watches::routine_goal(watch("a", "https://x.com/me"))},
                        {"url", "https://x.com/me"}, {"daily_at", "04:30"}, {"tz", watches::iana_tz()},
                        {"run_now", true}, {"mac_only", true}}));
  EXPECT_EQ(of("a").routine_id, "r-a");
  EXPECT_EQ(of("b").routine_id, std::nullopt);
  EXPECT_EQ(of("b").no_routine, "Routines need the Mac app.");
  EXPECT_EQ(db.get_string_setting("watches_routines"), R"(["r-a"])");
  EXPECT_NE(log.text().find("[watches] made the Morning report agent"), std::string::npos);
  EXPECT_NE(log.text().find("[watches] routine for a at 04:30 "), std::string::npos);
  EXPECT_NE(log.text().find("[watches] routine for b not made yet (403 Forbidden)"), std::string::npos) << log.text();

  // The stored id finds the agent again; the refused watch is asked for
  // again, and a reply without an id leaves it waiting.
  server.set_responder([&](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
    if (r.target == "/v1/agents") return Reply::json(200, json{{"agents", {named("m/1", "Renamed")}}}.dump());
    if (r.target == "/v1/agents/m%2F1/routines") return Reply::json(200, R"({"ok":true})");
    return std::nullopt;
  });
  ASSERT_TRUE(watches::sync_routines(app));
  EXPECT_EQ(to("POST", "/v1/agents").size(), 1u) << "no second agent";
  EXPECT_EQ(to("POST", "/v1/agents/m%2F1/routines").size(), 3u);
  EXPECT_EQ(of("b").routine_id, std::nullopt);
  EXPECT_EQ(of("b").no_routine, std::nullopt);
}

TEST_F(WatchSync, ALostConnectionKeepsTheRoutinesAlreadyMade) {
  watches::save(db, {watch("a"), watch("b", "https://b.io")});
  db.set_string_setting("watches_agent_id", "m1");
  listed(json::array({named("m1", "Morning report")}));
  server.enqueue(Reply::json(200, R"({"id":"r-a"})"));
  server.enqueue(Reply::raw("").reset());

  auto done = watches::sync_routines(app);
  ASSERT_FALSE(done);
  EXPECT_EQ(of("a").routine_id, "r-a");
  EXPECT_EQ(db.get_string_setting("watches_routines"), R"(["r-a"])");

  // The next sync asks only for the watch still without one.
  server.enqueue(Reply::json(200, R"({"id":"r-b"})"));
  ASSERT_TRUE(watches::sync_routines(app));
  auto asked = to("POST", "/v1/agents/m1/routines");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(json::parse(asked[2].body)["label"], "Label b");
  EXPECT_EQ(of("b").routine_id, "r-b");
}

TEST_F(WatchSync, OrphanRoutinesAreDeletedAndNothingToDoSendsNothing) {
  auto a = watch("a");
  a.routine_id = "r-a";
  auto off = watch("off", "https://off.io", false);
  off.routine_id = "r-off";
  watches::save(db, {a});
  db.set_string_setting("watches_routines", R"(["r-a"])");
  db.set_string_setting("watches_agent_id", "m1");
  ASSERT_TRUE(watches::sync_routines(app));
  EXPECT_EQ(server.request_count(), 0u) << "every routine is in place";
  EXPECT_EQ(db.get_string_setting("watches_routines"), R"(["r-a"])");

  watches::save(db, {a, off});
  db.set_string_setting("watches_routines", R"(["r-old","r-a","r-off","r-old"])");
  listed(json::array({named("m1", "Morning report")}));
  server.set_fallback(Reply::json(404, R"({"error":"gone"})"));
  ASSERT_TRUE(watches::sync_routines(app));
  std::vector<std::string> deleted;
  for (const auto& r : server.requests())
    if (r.method == "DELETE") deleted.push_back(r.target);
  EXPECT_EQ(deleted, (std::vector<std::string>{"/v1/agents/m1/routines/r-off", "/v1/agents/m1/routines/r-old"}));
  // A deleted routine is forgotten whatever the back end said.
  EXPECT_EQ(db.get_string_setting("watches_routines"), R"(["r-a","r-off"])");
}

TEST_F(WatchSync, SignedOutSyncFailsAndFetchStaysQuiet) {
  watches::save(db, {watch("a")});
  db.set_string_setting("watches_agent_id", "m1");
  backend::set_session_token(std::nullopt);
  EXPECT_EQ(watches::sync_routines(app).error(), "not signed in");
  vlog::Capture log;
  watches::fetch_results(app, "2026-03-10");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(log.text(), "");
}

TEST_F(WatchSync, FetchTurnsResultsIntoReadings) {
  auto a = watch("a");
  a.routine_id = "r-a";
  auto b = watch("b");
  b.routine_id = "r-b";
  watches::save(db, {a, b, watch("none")});
  db.set_string_setting("watches_agent_id", "m 1");
  const json rows = {
      {{"routine_id", "r-x"}, {"state", "done"}, {"text", "NUMBERS: v=9"}},
      {{"routine_id", "r-a"}, {"state", "done"}, {"text", "Up.\nNUMBERS: views=12k"}, {"at", "2026-03-10T07:31:00Z"}},
      {{"routine_id", "r-a"}, {"state", "done"}, {"text", "NUMBERS: views=1"}},
      {{"routine_id", "r-b"}, {"state", "done"}, {"text", "NUMBERS: saves=3"}, {"at", "yesterday"}},
  };
  server.enqueue(Reply::json(200, json{{"results", rows}}.dump()));
  vlog::Capture log;
  watches::fetch_results(app, "2026-03-10");
  auto got = to("GET", "/v1/agents/m%201/results?since=2026-03-09T06%3A15%3A00%2B00%3A00");
  ASSERT_EQ(got.size(), 1u) << server.requests().back().target;
  EXPECT_EQ(got[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(of("a").last->numbers, (std::vector<std::pair<std::string, std::string>>{{"views", "12k"}}));
  EXPECT_EQ(of("a").last->at, 1'773'127'860'000);
  EXPECT_EQ(of("b").last->at, kMorning) << "a time that does not read is now";
  EXPECT_FALSE(of("none").last);
  EXPECT_EQ(db.get_string_setting("watches_fetched_day"), "2026-03-10");
  EXPECT_NE(log.text().find("[watches] 2 reading(s) for the brief"), std::string::npos);

  struct Case {
    const char* what;
    Reply reply;
    const char* logged;
  };
  const Case cases[] = {
      {"no rows of ours", Reply::json(200, R"({"results":[{"routine_id":"r-z"}]})"), nullptr},
      {"no results at all", Reply::json(200, "{}"), nullptr},
      {"refused", Reply::json(500, "{}"), "[watches] reading back: results: 500 Internal Server Error"},
      {"a row without its routine", Reply::json(200, R"({"results":[{"state":"done"}]})"), "[watches] reading back: "},
      {"not JSON", Reply::json(200, "<html>"), "[watches] reading back: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db.set_string_setting("watches_fetched_day", "2026-03-09");
    server.enqueue(c.reply);
    vlog::Capture quiet;
    watches::fetch_results(app, "2026-03-10");
    EXPECT_EQ(db.get_string_setting("watches_fetched_day"), "2026-03-09");
    if (c.logged) { EXPECT_NE(quiet.text().find(c.logged), std::string::npos) << quiet.text(); }
    EXPECT_EQ(of("a").last->numbers[0].second, "12k");
  }
}

// The sync waits on the back end with the list read; a fetch finishes
// meanwhile. Both changes stay, and a second sync waits for the first.
TEST_F(WatchSync, OverlappingSyncAndFetchKeepBothChanges) {
  auto a = watch("a");
  a.routine_id = "r-a";
  watches::save(db, {a, watch("b", "https://b.io")});
  db.set_string_setting("watches_agent_id", "m1");
  db.set_string_setting("watches_routines", R"(["r-a"])");
  listed(json::array({named("m1", "Morning report")}));
  server.route("/v1/agents/m1/routines", std::nullopt, Reply::json(200, R"({"id":"r-b"})").gate_first());
  server.route("/v1/agents/m1/results", std::nullopt,
               Reply::json(200, R"({"results":[{"routine_id":"r-a","state":"done","text":"NUMBERS: v=5"}]})"));

  Result<void> first, second;
  std::thread sync1([&] { first = watches::sync_routines(app); });
  ASSERT_TRUE(server.wait_for_requests(3));  // hand-over, listing, the routine
  std::thread sync2([&] { second = watches::sync_routines(app); });
  watches::fetch_results(app, "2026-03-10");
  EXPECT_EQ(of("a").last->numbers[0].second, "5");
  server.open_gate();
  sync1.join();
  sync2.join();
  EXPECT_TRUE(first && second);
  EXPECT_EQ(of("a").last->numbers[0].second, "5") << "the sync kept the fetch's reading";
  EXPECT_EQ(of("b").routine_id, "r-b");
  EXPECT_EQ(to("POST", "/v1/agents/m1/routines").size(), 1u) << "the second sync found the routine made";
  EXPECT_EQ(db.get_string_setting("watches_routines"), R"(["r-a","r-b"])");
}

TEST_F(WatchSync, SignInAsksTheMorningAgentToOpenThePage) {
  auto w = watch("a", "https://dashboard.stripe.com/payments");
  w.label = "Stripe payments";
  watches::save(db, {w});
  db.set_string_setting("watches_agent_id", "m1");
  server.enqueue(Reply::json(200, json{{"turns", json::array()}}.dump()));
  auto agent = watches::watch_signin(app, "a");
  ASSERT_TRUE(agent) << agent.error();
  EXPECT_EQ(*agent, "m1");
  auto sent = to("POST", "/v1/agents/m1/message");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body)["text"],
            "Open https://dashboard.stripe.com/payments and ask me to sign in there, so your morning check \"Stripe "
            "payments\" can read it from now on. Do not read anything else.");
  server.enqueue(Reply::json(401, R"({"error":"Session expired."})"));
  EXPECT_EQ(watches::watch_signin(app, "a").error(), "Session expired.");
}

// A watch switched off while its routine is being made does not get it
// back; the routine is remembered, so the next sync deletes it.
TEST_F(WatchSync, ARoutineMadeForAWatchSwitchedOffMeanwhileIsDeletedNextTime) {
  watches::save(db, {watch("b", "https://b.io")});
  db.set_string_setting("watches_agent_id", "m1");
  listed(json::array({named("m1", "Morning report")}));
  server.route("/v1/agents/m1/routines", std::nullopt, Reply::json(200, R"({"id":"r-b"})").gate_first());
  Result<void> first;
  std::thread sync([&] { first = watches::sync_routines(app); });
  ASSERT_TRUE(server.wait_for_requests(3));
  watches::change(db, [](std::vector<watches::Watch>& list) { list[0].enabled = false; });
  server.open_gate();
  sync.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(of("b").routine_id, std::nullopt);
  EXPECT_EQ(db.get_string_setting("watches_routines"), R"(["r-b"])");

  server.set_fallback(Reply::json(200, "{}"));
  ASSERT_TRUE(watches::sync_routines(app));
  EXPECT_EQ(to("DELETE", "/v1/agents/m1/routines/r-b").size(), 1u);
  EXPECT_EQ(db.get_string_setting("watches_routines"), "[]");
}

}  // namespace
