// The agents page through the real program: headless, in a throwaway HOME,
// the data key on a keyring of the test's own, and a loopback back end that
// plays the agents service. In headless Chromium (tests/node/drive_agents.mjs),
// by keyboard alone, the page is reached from the rail, an agent is made
// (its brief travels sealed and comes back opened) and a message is sent;
// the agent's reply holding markup shows as text; light and dark. Its Code
// tab pushes a job and shows the back end's refusal of another, and a
// login the agent kept is signed out of.
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "storage/storage.h"
#include "support/loopback_server.h"
#include "support/own_process.h"
#include "tests/app/child.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"
#include "tests/relay/private_keyring.h"

namespace {

using nlohmann::json;
using testsupport::Reply;

const std::string kMarkup = "<img src=x onerror=alert(1)>";
// RFC 7748's Bob stands for the back end's key.
const char* kBackendKey = "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=";

// The agents service, just enough of it: one list that a made agent joins,
// an empty Library and routines, and a reply to every message.
struct FakeAgents {
  std::mutex m;
  json agents = json::array();
  std::vector<json> made, messages, actions;
  std::vector<std::string> signed_out;
  json logins = json::array({{{"site", "linkedin"}, {"signed_in_at", "2025-03-01T10:00:00Z"}}});

  std::optional<Reply> answer(const testsupport::RecordedRequest& r) {
    std::lock_guard lock(m);
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (path == "/v1/agents/key") return Reply::json(200, "{}");
    if (path == "/v1/agents" && r.method == "GET") return Reply::json(200, json{{"agents", agents}}.dump());
    if (path == "/v1/agents" && r.method == "POST") {
      json body = json::parse(r.body, nullptr, false);
      made.push_back(body);
      json a = {{"id", "ag-1"},          {"name", body.value("name", "")}, {"mark", body.value("mark", "")},
                {"state", "idle"},       {"created_at", "2025-03-01T10:00:00Z"},
                {"updated_at", "2025-03-01T10:00:00Z"},
                {"may_google", body.value("may_google", false)}, {"may_inbox", body.value("may_inbox", false)},
                {"may_card", body.value("may_card", false)},     {"may_memory", body.value("may_memory", false)},
                {"brief_blob", body.value("brief_blob", "")}};
      agents.push_back(a);
      return Reply::json(200, a.dump());
    }
    if (path == "/v1/agents/ag-1/status")
      return Reply::json(200, json{{"agent", agents.empty() ? json() : agents[0]}, {"task", nullptr},
                                   {"tasks", json::array()}, {"logins", logins}}.dump());
    if (path == "/v1/agents/ag-1/code" && r.method == "GET")
      return Reply::json(200, json{{"jobs", {{{"job_id", "j-1"}, {"task", "Fix the login page"}, {"state", "done"}},
                                             {{"job_id", "j-2"}, {"task", "Tidy the styles"}, {"state", "working"}}}}}.dump());
    if (path == "/v1/agents/ag-1/code_action") {
      json body = json::parse(r.body, nullptr, false);
      actions.push_back(body);
      if (body.value("job_id", "") == "j-2") return Reply::json(409, R"({"error":"That job is still running."})");
      return Reply::json(200, "{}");
    }
    if (path.starts_with("/v1/agents/ag-1/login/") && r.method == "DELETE") {
      signed_out.push_back(path.substr(path.rfind('/') + 1));
      logins = json::array();
      return Reply::json(200, "{}");
    }
    if (path == "/v1/agents/ag-1/turns") return Reply::json(200, R"({"turns":[]})");
    if (path == "/v1/agents/ag-1/library") return Reply::json(200, R"({"items":[]})");
    if (path == "/v1/agents/ag-1/routines") return Reply::json(200, R"({"routines":[]})");
    if (path == "/v1/agents/ag-1/message") {
      messages.push_back(json::parse(r.body, nullptr, false));
      return Reply::json(200, json{{"turns", {{{"id", "r-1"}, {"role", "agent"}, {"text", kMarkup},
                                               {"at", "2099-01-01T00:00:00+00:00"}}}}}.dump());
    }
    return std::nullopt;
  }
};

TEST(AgentsPageProgram, MakeAnAgentAndTalkToItFromThePageByKeyboard) {
  if (testsupport::ran_in_own_process()) return;
  if (!relay_test::PrivateKeyring::session_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!testapp::have("chromium")) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it)";
  relay_test::PrivateKeyring keyring;
  keyring.start();
  testsupport::TempHome home;
  testsupport::LoopbackServer server(std::chrono::seconds(240));
  FakeAgents fake;
  server.set_responder([&](const testsupport::RecordedRequest& r) { return fake.answer(r); });
  server.set_fallback(Reply::json(404, R"({"error":"not here"})"));
  testapp::past_first_run();
  {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "test-session");
    db.set_string_setting("admin_features", R"({"line":false,"agents":false})");
  }
  testapp::Child app({"--headless"}, {"NIMBO_PROXY_URL=" + server.base_url(), std::string("NIMBO_PROXY_KEY=") + kBackendKey});
  testapp::PageDriver page(home, app);
  const json seen = page.run_driver("drive_agents.mjs");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  // Opening the page, and opening it at an agent, is refused nothing.
  EXPECT_EQ(seen["refusedOnLoad"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["refusedOnOpen"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["made"], "Scout");
  EXPECT_EQ(seen["brief"], "watch flight prices");
  EXPECT_EQ(seen["turns"], (json{"find a flight", kMarkup}));
  EXPECT_EQ(seen["images"], 0);
  EXPECT_NE(seen["light"], seen["dark"]);
  EXPECT_EQ(seen["code"], (json{"Fix the login page", "Tidy the styles"}));
  EXPECT_EQ(seen["pushed"], "Asked to push the change.");
  EXPECT_EQ(seen["refused"], "That job is still running.");
  EXPECT_EQ(seen["loginsLeft"], 0);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();

  std::lock_guard lock(fake.m);
  ASSERT_EQ(fake.made.size(), 1u);
  EXPECT_EQ(fake.made[0]["name"], "Scout");
  EXPECT_EQ(fake.made[0]["may_google"], true);
  // The brief left sealed.
  EXPECT_EQ(fake.made[0].dump().find("flight prices"), std::string::npos) << fake.made[0].dump();
  EXPECT_EQ(fake.messages, (std::vector<json>{{{"text", "find a flight"}}}));
  EXPECT_EQ(fake.actions, (std::vector<json>{{{"job_id", "j-1"}, {"action", "push"}}, {{"job_id", "j-2"}, {"action", "discard"}}}));
  EXPECT_EQ(fake.signed_out, std::vector<std::string>{"linkedin"});
}

}  // namespace
