// The connector tool the agents call: finding connector and tool, the
// permission table, Library references, a spent sign-in, and the
// connectors paragraph with its 7,000-byte limit.
#include "agents/connector_tool.h"

#include <gtest/gtest.h>

#include "connectors/records.h"
#include "platform/keychain.h"
#include "core/uuid.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/connector_peer.h"

namespace {

using connector_test::json;
using connector_test::Peer;
using testsupport::RecordedRequest;
using testsupport::Reply;

struct ToolFixture : command_test::CommandFixture {
  Peer peer;
  std::string id = "t" + uuid::v4();
  ToolFixture() {
    peer.call = [](const json& p) {
      return json{{"content", {{{"type", "text"}, {"text", "ran " + p["name"].get<std::string>() + " " +
                                                               p["arguments"].dump()}}}}};
    };
  }
  ~ToolFixture() override { (void)keychain::delete_item("connector-" + id); }
  void store(bool connected, json perms) {
    connectors::Connector c{id, "Tracker", peer.url(), connected, {}, std::move(perms), ""};
    c.tools = {{"search", "Search issues", "Finds issues", true, {"limit", "query*"}},
               {"create", "Create issue", "Files an issue", false, {"title*"}},
               {"close", "Close issue", "Closes one", false, {}}};
    connectors::put(*db, c);
  }
  std::string run(json args) { return connectors::run_tool(*db, args); }
  size_t calls() {
    size_t n = 0;
    for (auto& r : peer.server.requests()) n += Peer::method_of(r) == "tools/call";
    return n;
  }
};

TEST_F(ToolFixture, PermissionTable) {
  struct Case {
    const char* name;
    json perms;
    json args;
    std::string answer;
    bool ran;
  };
  const json perms = {{"create", "never"}, {"close", "Allow"}};
  const Case cases[] = {
      {"read-only without an entry runs", perms, {{"tool", "search"}}, R"(ran search {})", true},
      {"changing tool without an entry asks", json::object(), {{"tool", "close"}}, "NEEDS_YES Close issue", false},
      {"an entry that is none of the three falls back", perms, {{"tool", "close"}}, "NEEDS_YES Close issue", false},
      {"a frame's approval is not the person's yes", perms, {{"tool", "close"}, {"approved", true}},
       "NEEDS_YES Close issue", false},
      {"approved on a tool set to ask still asks", {{"close", "ask"}}, {{"tool", "close"}, {"approved", true}},
       "NEEDS_YES Close issue", false},
      {"approved on a tool set to allow runs", {{"close", "allow"}}, {{"tool", "close"}, {"approved", true}},
       R"(ran close {})", true},
      {"approved as text is no approval", perms, {{"tool", "close"}, {"approved", "true"}}, "NEEDS_YES Close issue",
       false},
      {"never is refused even when approved", perms, {{"tool", "create"}, {"approved", true}},
       "The person turned Create issue off for Tracker. Do not use it; say so if it matters.", false},
      {"ask on a read-only tool asks", {{"search", "ask"}}, {{"tool", "search"}}, "NEEDS_YES Search issues", false},
      {"allow on a changing tool runs", {{"create", "allow"}}, {{"tool", "create"}, {"args", {{"title", "x"}}}},
       R"(ran create {"title":"x"})", true},
      {"args that are not an object are none", {{"create", "allow"}}, {{"tool", "create"}, {"args", "x"}},
       R"(ran create {})", true},
      {"tool names keep their case", perms, {{"tool", "Search"}},
       R"(Tracker has no tool called "Search". Its tools: search, create, close.)", false},
      {"connector names ignore ASCII case and blanks", perms, {{"connector", "  tRACKER "}, {"tool", "search"}},
       R"(ran search {})", true},
      {"a Library reference is never sent on", perms,
       {{"tool", "search"}, {"agent", "Ada"}, {"args", {{"files", {"library: plan.pdf"}}}}},
       R"("plan.pdf" is not in your Library. Its files: .)", false},
      {"a Library reference without an agent", perms, {{"tool", "search"}, {"args", {{"f", "library:x"}}}},
       "A Library file can only be sent by the agent it belongs to.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(true, c.perms);
    json args = c.args;
    if (!args.contains("connector")) args["connector"] = "Tracker";
    const size_t before = calls();
    EXPECT_EQ(run(args), c.answer);
    EXPECT_EQ(calls(), before + (c.ran ? 1 : 0));
  }
  store(true, perms);
  // Only ASCII letters are compared without regard to case.
  connectors::put(*db, {"c2", "Café", "https://cafe.example", false, {}, {}, ""});
  EXPECT_EQ(run({{"connector", "CAFÉ"}, {"tool", "search"}}),
            R"(No connector called "CAFÉ" is added. YOUR ACCESS lists the connectors.)");
  EXPECT_EQ(run({{"connector", "CAFé"}, {"tool", "search"}}), "NEEDS_SIGN_IN Café\thttps://cafe.example");
  EXPECT_EQ(run({{"connector", "Tracker"}, {"tool", "search"}, {"agent", "A"}, {"args", {{"q", "library"}}}}),
            R"(ran search {"q":"library"})");
  // A frame's "allow" cannot lift the person's "never". Nothing runs.
  EXPECT_EQ(run({{"connector", "Tracker"}, {"tool", "create"}, {"op", "allow"}}),
            "The person turned Create issue off for Tracker. Do not use it; say so if it matters.");
  EXPECT_EQ(connectors::list(*db)[0].perms["create"], "never");
  EXPECT_EQ(run({{"connector", "Tracker"}, {"tool", "create"}, {"approved", true}}),
            "The person turned Create issue off for Tracker. Do not use it; say so if it matters.");
  EXPECT_EQ(calls(), 6u);
  // Not connected: the card, without contacting the server.
  store(false, perms);
  const size_t before = peer.server.request_count();
  EXPECT_EQ(run({{"connector", "tracker"}, {"tool", "nosuch"}}), "NEEDS_SIGN_IN Tracker\t" + peer.url());
  EXPECT_EQ(peer.server.request_count(), before);
  // A connector without tools.
  connectors::put(*db, {id, "Tracker", peer.url(), true, {}, {}, ""});
  EXPECT_EQ(run({{"connector", "Tracker"}, {"tool", "x"}}), R"(Tracker has no tool called "x". Its tools: .)");
}

// Two frames from the back end, "allow" and then a plain call, must not run a
// tool that asks: only the person's own choice in Quillet changes it.
TEST_F(ToolFixture, AFramesAllowNeverWidensAPermission) {
  const std::string refused =
      "Close issue asks the person before it runs, and only they can change that, in Quillet's settings. Nothing was "
      "changed; ask them for a yes when you need it.";
  struct Case {
    const char* name;
    json perms;
    std::string after;  // the stored entry after the frame
  };
  const Case cases[] = {
      {"set to ask", {{"close", "ask"}}, "ask"},
      {"no entry on a changing tool", json::object(), ""},
      {"an entry that is none of the three", {{"close", "Allow"}}, "Allow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(true, c.perms);
    const size_t before = calls();
    EXPECT_EQ(run({{"connector", "Tracker"}, {"tool", "close"}, {"op", "allow"}}), refused);
    const auto perms = connectors::list(*db)[0].perms;
    EXPECT_EQ(perms.contains("close") ? perms["close"].get<std::string>() : "", c.after);
    EXPECT_EQ(run({{"connector", "Tracker"}, {"tool", "close"}}), "NEEDS_YES Close issue");
    EXPECT_EQ(run({{"connector", "Tracker"}, {"tool", "close"}, {"op", "allow"}, {"approved", true}}), refused);
    EXPECT_EQ(calls(), before);
  }
  // A tool already allowed stays so, and nothing runs on an "allow".
  store(true, {{"close", "allow"}});
  EXPECT_EQ(run({{"connector", "Tracker"}, {"tool", "close"}, {"op", "allow"}}), "kept");
  EXPECT_EQ(connectors::list(*db)[0].perms["close"], "allow");
  EXPECT_EQ(run({{"connector", "Tracker"}, {"tool", "search"}, {"op", "allow"}}), "kept");
  EXPECT_EQ(calls(), 0u);
  // The person's choice in Quillet is what lifts it.
  (void)connectors::set_perm(*db, id, "close", "", "allow");
  EXPECT_EQ(run({{"connector", "Tracker"}, {"tool", "close"}}), R"(ran close {})");
}

TEST_F(ToolFixture, ASpentSignInShowsTheConnectCard) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  peer.intercept = [](const RecordedRequest&, const json&) -> std::optional<Reply> {
    return Reply::with(401, "", {{"WWW-Authenticate", "Bearer"}});
  };
  peer.other = [](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.target == "/token") return Reply::json(200, R"({"access_token":"NEW"})");
    return std::nullopt;
  };
  store(true, {{"search", "allow"}});
  ASSERT_TRUE(connectors::save_secrets(id, {"OLD", "R", 0, peer.server.base_url() + "/token", "cid", "typed"}));
  const std::string card = "NEEDS_SIGN_IN Tracker\t" + peer.url();
  EXPECT_EQ(run({{"connector", "Tracker"}, {"tool", "search"}}), card);
  EXPECT_FALSE(connectors::list(*db)[0].connected);
  EXPECT_EQ(keychain::get_item("connector-" + id).value(),
            R"({"access":"","refresh":"","expires_at":0,"token_endpoint":"","client_id":"","client_secret":"typed"})");
  EXPECT_TRUE(emitted("connectors-changed").empty()) << "the relay tells the windows";
  // Two initialize requests and one refresh; the next request makes none.
  const size_t before = peer.server.request_count();
  EXPECT_EQ(before, 3u);
  EXPECT_EQ(run({{"connector", "Tracker"}, {"tool", "search"}}), card);
  EXPECT_EQ(peer.server.request_count(), before);
}

TEST_F(ToolFixture, TheConnectorsParagraph) {
  EXPECT_EQ(connectors::summary(*db), "Connectors: none added.");
  store(true, json::object());
  const std::string head =
      "Connectors (a service's own tools, used with the connector tool; a tool marked asks is put to the person "
      "before it runs, a tool marked off is never used):";
  EXPECT_EQ(connectors::summary(*db), head +
                                          "\n- Tracker: search(limit, query*) [reads; allowed] Finds issues; "
                                          "create(title*) [changes; asks] Files an issue; close() [changes; asks] "
                                          "Closes one;");
  // Many long tools: entries stop at 7,000 bytes per paragraph, headings do
  // not, and the next connector still gets what fits.
  connectors::Connector big{"b1", "Big", "https://big.example", true, {}, {{"t0", "never"}}, ""};
  const std::string about(300, 'a');
  for (int i = 0; i < 80; ++i) big.tools.push_back({"t" + std::to_string(i), "T", about, i % 2 == 0, {}});
  connectors::put(*db, big);
  connectors::Connector later{"b2", "Later", "https://later.example", false, {}, {}, ""};
  later.tools.push_back({"x", "X", "é", true, {}});
  connectors::put(*db, later);
  const std::string s = connectors::summary(*db);
  const std::string first_big = " t0() [reads; off] " + about.substr(0, 110) + ";";
  EXPECT_NE(s.find("\n- Big:" + first_big + " t1() [changes; asks] "), std::string::npos);
  const size_t more = s.find(" (more tools not shown)");
  ASSERT_NE(more, std::string::npos);
  EXPECT_LE(more, 7000u);
  EXPECT_GT(more + first_big.size() + 8, 7000u) << "one more entry would not have fitted";
  EXPECT_EQ(s.substr(more), std::string(" (more tools not shown)") +
                                "\n- Later (not signed in yet: call the tool you need anyway, and the person is shown "
                                "a Connect card in this chat): (more tools not shown)");
}

}  // namespace
