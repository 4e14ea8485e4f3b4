// The agent commands through the registry, against a loopback back end:
// what the window gets back for each answer of the back end, what reaches
// the back end, the job refresh after a stop, and the events they emit.
#include <cstdlib>

#include "agents/client.h"
#include "commands/agents.h"
#include "core/base64.h"
#include "models/backend.h"
#include "tests/agents/agents_client_fixture.h"
#include "tests/commands/command_fixture.h"
#include "tests/relay/private_keyring.h"
#include "tests/support/loopback_server.h"

namespace {

using command_test::json;
using testsupport::Reply;

struct AgentCommands : command_test::CommandFixture {
  relay_test::PrivateKeyring keyring;
  testsupport::LoopbackServer server;
  line::Key key{};

  AgentCommands() {
    commands::register_agents(reg);
    db->set_string_setting("admin_features", R"({"line":false,"agents":false})");
  }
  void SetUp() override {
    if (!relay_test::PrivateKeyring::session_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    keyring.start();
    key = agents_test::start_back_end(server);
    server.route("/v1/agents/key", std::nullopt, Reply::json(200, "{}"));
  }
  void TearDown() override { agents_test::stop_back_end(); }
  json wire(const std::string& id) const {
    return {{"id", id},          {"name", "Scout"},      {"mark", "#9b7bff"},    {"state", "idle"},
            {"created_at", "c"}, {"updated_at", "u"},    {"may_google", false},  {"may_inbox", false},
            {"may_card", true},  {"may_memory", false},  {"last_line", "Found two"},
            {"brief_blob", line::seal(key, json{{"brief", "watch fares"}})}};
  }
  std::vector<testsupport::RecordedRequest> asked() const {
    std::vector<testsupport::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.target != "/v1/agents/key") out.push_back(r);
    return out;
  }
};

// One command, the back end's answers to it, and what the window gets.
TEST_F(AgentCommands, EachCommandAnswersTheWindowAsItsBackEndAnswered) {
  struct Case {
    const char* what;
    const char* command;
    std::string args;
    std::vector<Reply> replies;
    bool ok;
    json expected;  // the result, or the rejection's text
    std::vector<std::string> targets;  // requests made, "METHOD path"
  };
  const std::string A = "/v1/agents";
  const Case cases[] = {
      {"control with a url alone", "agent_take_control", R"({"id":"a"})", {Reply::json(200, R"({"url":"https://v"})")},
       true, {{"url", "https://v"}, {"session", nullptr}, {"where", "cloud"}}, {"POST /v1/agents/a/control"}},
      {"control without a url", "agent_take_control", R"({"id":"a"})", {Reply::json(200, R"({"session":"s"})")},
       false, "no live view", {"POST /v1/agents/a/control"}},
      {"control with a numeric url", "agent_take_control", R"({"id":"a"})", {Reply::json(200, R"({"url":3})")},
       false, "no live view", {"POST /v1/agents/a/control"}},
      {"pause answered with nothing", "agent_pause", R"({"id":"a"})", {Reply::with(200, "")}, false, "<client error>",
       {"POST /v1/agents/a/pause"}},
      {"a refused stop is not followed by a refresh", "agent_stop_job", R"({"id":"a"})",
       {Reply::json(409, R"({"error":"Nothing is running."})")}, false, "Nothing is running.",
       {"POST /v1/agents/a/stop"}},
      {"a stop whose refresh fails still answers null", "agent_stop_job", R"({"id":"a"})",
       {Reply::json(200, "{}"), Reply::json(500, "{}")}, true, nullptr,
       {"POST /v1/agents/a/stop", "GET /v1/agents/a/status"}},
      {"watching refused", "agent_watch_url", R"({"id":"a"})", {Reply::json(404, R"({"error":"gone"})")}, true,
       nullptr, {"GET /v1/agents/a/watch"}},
      {"watching answered with no JSON", "agent_watch_url", R"({"id":"a"})", {Reply::with(200, "<html>")}, false,
       "<client error>", {"GET /v1/agents/a/watch"}},
      {"a picture", "agent_shot", R"({"id":"a","task":"j1","step":2})", {Reply::with(200, "\xff\xd8pic")}, true,
       "data:image/jpeg;base64," + base64::encode("\xff\xd8pic"), {"GET /v1/agents/a/shot?task=j1&step=2"}},
      {"an empty picture", "agent_shot", R"({"id":"a","task":"j1","step":2})", {Reply::with(200, "")}, true,
       "data:image/jpeg;base64,", {"GET /v1/agents/a/shot?task=j1&step=2"}},
      {"no picture", "agent_shot", R"({"id":"a","task":"j1","step":2})", {Reply::json(404, "{}")}, true, nullptr,
       {"GET /v1/agents/a/shot?task=j1&step=2"}},
      {"a routine switched, answered with no JSON", "agent_routine_set",
       R"({"id":"a","routineId":"r1","enabled":false})", {Reply::with(200, "ok")}, true, nullptr,
       {"PATCH /v1/agents/a/routines/r1"}},
      {"a routine that is gone", "agent_routine_set", R"({"id":"a","routineId":"r1","enabled":false})",
       {Reply::json(404, R"({"error":"No such routine."})")}, false, "No such routine.",
       {"PATCH /v1/agents/a/routines/r1"}},
      {"a routine deleted", "agent_routine_delete", R"({"id":"a","routineId":"r1"})", {Reply::with(204)}, true,
       nullptr, {"DELETE /v1/agents/a/routines/r1"}},
      {"hand back without a word", "agent_hand_back", R"({"id":"a"})", {Reply::json(200, "{}")}, true, nullptr,
       {"POST /v1/agents/a/handback"}},
      {"a site sign-out", "agent_sign_out", R"({"id":"a","site":" X "})", {Reply::with(204)}, true, nullptr,
       {"DELETE /v1/agents/a/login/x"}},
      {"a status", "agent_status", R"({"id":"a"})",
       {Reply::json(200, json{{"agent", wire("a")}, {"task", {{"id", "j"}}}, {"tasks", json::array()},
                              {"logins", json::array()}}
                             .dump())},
       true, nullptr, {"GET /v1/agents/a/status"}},
      {"a greeting", "agent_hello", R"({"id":"a"})",
       {Reply::json(200, R"({"turns":[{"id":"g","role":"agent","text":"Hello.","at":"2025-03-01T10:00:00Z"}]})")},
       true, json::array({{{"id", "g"}, {"role", "agent"}, {"text", "Hello."}, {"at", "2025-03-01T10:00:00Z"}}}),
       {"POST /v1/agents/a/hello"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = asked().size();
    for (const auto& r : c.replies) server.enqueue(r);
    commands::Reply reply = call(c.command, c.args);
    EXPECT_EQ(reply.ok, c.ok) << reply.text;
    if (!c.ok) {
      EXPECT_FALSE(reply.message().empty());
      if (c.expected != "<client error>") {
        EXPECT_EQ(reply.message(), c.expected.get<std::string>());
      }
    } else if (!c.expected.is_null()) {
      EXPECT_EQ(json::parse(reply.text), c.expected);
    } else if (std::string(c.command) != "agent_status") {
      EXPECT_EQ(reply.text, "null");
    }
    auto seen = asked();
    std::vector<std::string> targets;
    for (size_t i = before; i < seen.size(); ++i) targets.push_back(seen[i].method + " " + seen[i].target);
    EXPECT_EQ(targets, c.targets);
  }
  for (const auto& r : asked()) {
    if (r.target == "/v1/agents/a/handback") {
      EXPECT_EQ(json::parse(r.body), json({{"said", nullptr}}));
    }
  }
}

TEST_F(AgentCommands, TheListAndTheAgentsComeInThePagesForm) {
  server.enqueue(Reply::json(200, json{{"agents", {wire("a1")}}}.dump()));
  const json list = ok("agents_list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["brief"], "watch fares");
  EXPECT_EQ(list[0]["last_line"], "Found two");
  EXPECT_EQ(list[0]["agent_email"], nullptr);

  // A missing or mistyped switch is refused before anything is sent.
  const size_t before = server.request_count();
  rejected("agent_create", R"({"name":"n","mark":"m","brief":"b","mayGoogle":true,"mayInbox":true,"mayMemory":true})");
  rejected("agent_create",
           R"({"name":"n","mark":"m","brief":"b","mayGoogle":true,"mayInbox":true,"mayCard":"no","mayMemory":true})");
  EXPECT_EQ(server.request_count(), before);

  // An update with only one switch sends only that member.
  server.enqueue(Reply::json(200, wire("a1").dump()));
  EXPECT_EQ(ok("agent_update", R"({"id":"a1","mayCard":false})")["id"], "a1");
  EXPECT_EQ(json::parse(asked().back().body), json({{"may_card", false}}));
  server.enqueue(Reply::json(200, wire("a1").dump()));
  ok("agent_update", R"({"id":"a1"})");
  EXPECT_EQ(asked().back().body, "{}");

  backend::set_session_token(std::nullopt);
  EXPECT_EQ(ok("agents_list"), json::array());
  EXPECT_EQ(ok("agent_routines", R"({"id":"a1"})"), json::array());
  EXPECT_EQ(rejected("agent_create", R"({"name":"n","mark":"m","brief":"b","mayGoogle":true,"mayInbox":true,)"
                                     R"("mayCard":true,"mayMemory":true})"),
            "Sign in first.");
}

TEST_F(AgentCommands, TheJobRefreshStoresTheJobAndTellsTheWindows) {
  record("agent-changed");
  server.enqueue(Reply::json(200, json{{"agent", wire("a")}, {"task", nullptr}, {"tasks", json::array()},
                                       {"logins", json::array()}}
                                      .dump()));
  EXPECT_EQ(ok("agent_refresh_task", R"({"id":"a"})"), nullptr);
  EXPECT_EQ(db->get_string_setting("agent_task_a"), "null");
  EXPECT_EQ(emitted("agent-changed"), std::vector<json>{json({{"id", "a"}, {"task", nullptr}})});
  EXPECT_EQ(ok("agent_current_task", R"({"id":"a"})"), nullptr);

  // A status without its logins cannot be read: nothing changes.
  db->set_string_setting("agent_task_a", R"({"id":"j1"})");
  server.enqueue(Reply::json(200, json{{"agent", wire("a")}, {"task", {{"id", "j2"}}}, {"tasks", json::array()}}.dump()));
  EXPECT_EQ(ok("agent_refresh_task", R"({"id":"a"})"), nullptr);
  EXPECT_EQ(ok("agent_current_task", R"({"id":"a"})"), json({{"id", "j1"}}));
  EXPECT_EQ(emitted("agent-changed").size(), 1u);

  db->set_string_setting("agent_task_a", "not json");
  EXPECT_EQ(ok("agent_current_task", R"({"id":"a"})"), nullptr);
  EXPECT_EQ(ok("agent_turns_cached", R"({"id":"a"})"), json::array());
}

TEST_F(AgentCommands, SendingTellsTheWindowsTheChatChanged) {
  record("agent-turns-changed");
  server.enqueue(Reply::json(
      200, R"({"turns":[{"id":"u","role":"user","text":"hi","at":"2999-01-01T00:00:00Z"},)"
           R"({"id":"g","role":"agent","text":"Hello.","at":"2999-01-01T00:00:01Z","chips":[["Yes","y"]]}]})"));
  const json turns = ok("agent_send", R"({"id":"a","text":" hi "})");
  ASSERT_EQ(turns.size(), 3u) << turns;  // the echo stays: its time is far from the back end's
  EXPECT_EQ(turns[2]["chips"], json::parse(R"([{"label":"Yes","value":"y"}])"));
  EXPECT_EQ(emitted("agent-turns-changed"), std::vector<json>{"a"});
  EXPECT_EQ(ok("agent_turns_cached", R"({"id":"a"})"), turns);
}

}  // namespace
