// The connector MCP client against a loopback server: session ids and
// headers, JSON and event-stream answers, every failure, paging limits,
// token requests and refreshes, and the tool call's second attempt.
#include "connectors/client.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>

#include "connectors/sign_in.h"
#include "core/clock.h"
#include "platform/keychain.h"
#include "core/uuid.h"
#include "tests/commands/connector_peer.h"

namespace {

using connector_test::json;
using connector_test::Peer;
using testsupport::RecordedRequest;
using testsupport::Reply;

connectors::Connector connector_at(const std::string& url, std::string id = "t" + uuid::v4()) {
  return connectors::Connector{std::move(id), "Tracker", url, true, {}, {}, ""};
}

bool have_keyring() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

TEST(ConnectorClient, SessionIdAndHeadersFollowTheServer) {
  for (bool sse : {false, true}) {
    SCOPED_TRACE(sse ? "event stream" : "JSON");
    Peer peer;
    peer.sse = sse;
    auto s = connectors::open_session(connectors::client(), peer.url(), "tok");
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(s->session_id, "sess-1");
    peer.session = "sess-2";  // a later answer replaces it
    auto r = connectors::rpc(*s, "tools/list", json::object(), false);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ((*r)["tools"][0]["name"], "search");
    EXPECT_EQ(s->session_id, "sess-2");
    EXPECT_EQ(s->last_id, 3u);

    auto reqs = peer.mcp_requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].body,
              R"({"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"Quillet",)"
              R"("version":"0.1.0"},"protocolVersion":"2025-06-18"},"id":1})");
    EXPECT_EQ(reqs[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(json::parse(reqs[2].body)["id"], 3) << "a notification uses up a number";
    EXPECT_FALSE(reqs[0].header("mcp-session-id"));
    EXPECT_EQ(reqs[1].header("mcp-session-id"), "sess-1");
    EXPECT_EQ(reqs[2].header("mcp-session-id"), "sess-1");
    for (const auto& q : reqs) {
      EXPECT_EQ(q.header("content-type"), "application/json");
      EXPECT_EQ(q.header("accept"), "application/json, text/event-stream");
      EXPECT_EQ(q.header("mcp-protocol-version"), "2025-06-18");
      EXPECT_EQ(q.header("authorization"), "Bearer tok");
    }
  }
}

TEST(ConnectorClient, EveryFailureHasItsPhrase) {
  struct Case {
    const char* name;
    Reply reply;
    bool unauthorized;
    std::string text;
  };
  const std::string long_message(400, 'm');
  const Case cases[] = {
      {"sign-in asked", Reply::with(401, "", {{"WWW-Authenticate", R"(Bearer resource_metadata="https://a/prm")"}}),
       true, R"(Bearer resource_metadata="https://a/prm")"},
      {"sign-in asked without a header", Reply::with(401, ""), true, ""},
      {"sign-in asked with an unusable header", Reply::with(401, "", {{"WWW-Authenticate", "Bearer \x01"}}), true, ""},
      {"refused", Reply::json(500, "{}"), false, "the service refused the request"},
      {"cut short", Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"jsonrpc\""), false,
       "the service's answer was cut short"},
      {"no reply for the id", Reply::json(200, R"({"jsonrpc":"2.0","id":99,"result":{}})"), false,
       "the service's answer could not be read"},
      {"error with a message", Reply::json(200, R"({"jsonrpc":"2.0","id":1,"error":{"message":")" + long_message + "\"}}"),
       false, std::string(300, 'm')},
      {"error without one", Reply::json(200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000}})"), false,
       "the service reported a problem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LoopbackServer server;
    server.enqueue(c.reply);
    auto s = connectors::open_session(connectors::client(), server.base_url() + "/mcp", "");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().unauthorized(), c.unauthorized);
    EXPECT_EQ(s.error().text, c.text);
    EXPECT_FALSE(server.requests().at(0).header("authorization")) << "no token, no header";
  }
  // Nobody listening.
  int port = 0;
  {
    testsupport::LoopbackServer gone;
    port = gone.port();
  }
  auto s = connectors::open_session(connectors::client(), "http://127.0.0.1:" + std::to_string(port) + "/mcp", "");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "the service did not answer");
}

TEST(ConnectorClient, ListingStopsAtFivePagesAndOneHundredTwentyTools) {
  {
    Peer peer;
    peer.sse = true;
    int pages = 0;
    peer.page = [&](const std::string& cursor) {
      ++pages;
      json tools = json::array({{{"name", "t" + std::to_string(pages)}}, {{"title", "no name"}}});
      // An empty cursor is still a cursor.
      return json{{"tools", tools}, {"nextCursor", pages == 1 ? "" : "c" + cursor}};
    };
    auto tools = connectors::list_tools(connectors::client(), connector_at(peer.url()));
    ASSERT_TRUE(tools) << tools.error().text;
    EXPECT_EQ(pages, 5);
    ASSERT_EQ(tools->size(), 5u);
    EXPECT_EQ(tools->back().name, "t5");
    auto reqs = peer.mcp_requests();
    EXPECT_EQ(json::parse(reqs[2].body)["params"], json::object());
    EXPECT_EQ(json::parse(reqs[3].body)["params"], json({{"cursor", ""}}));
  }
  {
    Peer peer;
    peer.page = [](const std::string&) {
      json tools = json::array();
      for (int i = 0; i < 130; ++i) tools.push_back({{"name", "t" + std::to_string(i)}});
      return json{{"tools", tools}, {"nextCursor", 5}};  // not a text: the end
    };
    auto tools = connectors::list_tools(connectors::client(), connector_at(peer.url()));
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->size(), 120u);
    EXPECT_EQ(tools->back().name, "t119");
    EXPECT_EQ(peer.mcp_requests().size(), 3u);
  }
  {
    // A page that fails drops what was gathered.
    Peer peer;
    int pages = 0;
    peer.page = [&](const std::string&) {
      return json{{"tools", json::array({{{"name", "a"}}})}, {"nextCursor", "n"}};
    };
    peer.intercept = [&](const RecordedRequest&, const json& body) -> std::optional<Reply> {
      if (body.value("method", "") == "tools/list" && ++pages == 2) return Reply::json(500, "{}");
      return std::nullopt;
    };
    auto tools = connectors::list_tools(connectors::client(), connector_at(peer.url()));
    ASSERT_FALSE(tools);
  }
}

struct TokenCase {
  const char* name;
  Reply reply;
  Result<connectors::Secrets> expected;
};

TEST(ConnectorTokens, TokenRequests) {
  vclock::ManualClock clock(1'800'000'000'000);
  vclock::install(&clock);
  const int64_t now = 1'800'000'000;
  const auto ok = [](std::string a, std::string r, int64_t e) {
    return Result<connectors::Secrets>(connectors::Secrets{a, r, e, "", "", ""});
  };
  const TokenCase cases[] = {
      {"with a lifetime", Reply::json(200, R"({"access_token":"A","refresh_token":"R","expires_in":3600})"),
       ok("A", "R", now + 3600)},
      {"without one", Reply::json(200, R"({"access_token":"A"})"), ok("A", "", 0)},
      {"fractional", Reply::json(200, R"({"access_token":"A","expires_in":1.5})"), ok("A", "", 0)},
      {"negative", Reply::json(200, R"({"access_token":"A","expires_in":-5})"), ok("A", "", 0)},
      {"as text", Reply::json(200, R"({"access_token":"A","expires_in":"3600","refresh_token":7})"), ok("A", "", 0)},
      {"no access token", Reply::json(200, R"({"access_token":""})"),
       fail("The service did not accept the sign-in. Press Connect to try again.")},
      {"refused", Reply::json(400, R"({"error":"invalid_grant"})"),
       fail("The service did not accept the sign-in. Press Connect to try again.")},
      {"not JSON", Reply::with(200, "access_token=A"), fail("The service's sign-in answer could not be read.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LoopbackServer server;
    server.enqueue(c.reply);
    auto client = connectors::client();
    auto got = connectors::token_request(*client, server.base_url() + "/token", "grant_type=x");
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? "" : got.error());
    if (got) {
      EXPECT_EQ(got->access, c.expected->access);
      EXPECT_EQ(got->refresh, c.expected->refresh);
      EXPECT_EQ(got->expires_at, c.expected->expires_at);
    } else {
      EXPECT_EQ(got.error(), c.expected.error());
    }
    auto req = server.requests().at(0);
    EXPECT_EQ(req.header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(req.header("accept"), "application/json");
    EXPECT_EQ(req.body, "grant_type=x");
  }
  auto client = connectors::client();
  EXPECT_EQ(connectors::token_request(*client, "http://127.0.0.1:1/token", "").error(),
            "The service's sign-in did not answer.");
  vclock::install(nullptr);
}

TEST(ConnectorTokens, FreshTokens) {
  if (!have_keyring()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  vclock::ManualClock clock(1'800'000'000'000);
  vclock::install(&clock);
  const int64_t now = 1'800'000'000;
  testsupport::LoopbackServer server;
  server.set_fallback(Reply::json(200, R"({"access_token":"NEW","expires_in":3600})"));
  const std::string endpoint = server.base_url() + "/token";
  struct Case {
    const char* name;
    connectors::Secrets stored;
    bool force;
    std::optional<std::string> token;
    bool refreshed;
  };
  const Case cases[] = {
      {"nothing stored", {}, false, std::nullopt, false},
      {"no lifetime: used as it is", {"OLD", "R", 0, endpoint, "c", ""}, false, "OLD", false},
      {"well before its end", {"OLD", "R", now + 3000, endpoint, "c", ""}, false, "OLD", false},
      {"at its last minute: still used", {"OLD", "R", now + 60, endpoint, "c", ""}, false, "OLD", false},
      {"within a minute of its end", {"OLD", "R", now + 59, endpoint, "c", ""}, false, "NEW", true},
      {"forced", {"OLD", "R", now + 3000, endpoint, "c", "s"}, true, "NEW", true},
      {"forced without a refresh token", {"OLD", "", now + 3000, endpoint, "c", ""}, true, std::nullopt, false},
      {"due without a refresh token", {"OLD", "", now - 10, endpoint, "c", ""}, false, "OLD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "t" + uuid::v4();
    if (!c.stored.access.empty()) {
      ASSERT_TRUE(connectors::save_secrets(id, c.stored));
    }
    const size_t before = server.request_count();
    EXPECT_EQ(connectors::fresh_token(id, c.force), c.token);
    EXPECT_EQ(server.request_count(), before + (c.refreshed ? 1 : 0));
    if (c.refreshed && server.request_count() > before) {
      auto s = connectors::secrets(id);
      EXPECT_EQ(s.access, "NEW");
      EXPECT_EQ(s.refresh, "R") << "kept when the answer has none";
      EXPECT_EQ(s.expires_at, now + 3600);
      EXPECT_EQ(s.client_id, "c");
      EXPECT_EQ(s.token_endpoint, endpoint);
      EXPECT_EQ(server.requests().back().body,
                std::string("grant_type=refresh_token&refresh_token=R&client_id=c") + (c.force ? "&client_secret=s" : ""));
    }
    (void)keychain::delete_item("connector-" + id);
  }
  vclock::install(nullptr);
}

TEST(ConnectorTokens, RefreshesOfOneConnectorWaitForEachOther) {
  if (!have_keyring()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  // The server rotates the refresh token and refuses one that was spent.
  testsupport::LoopbackServer server;
  std::mutex m;
  int current = 1;
  server.set_responder([&](const RecordedRequest& req) -> std::optional<Reply> {
    std::lock_guard lock(m);
    const auto sent = connectors::query_value("http://x/?" + req.body, "refresh_token");
    if (sent != "R" + std::to_string(current)) return Reply::json(400, R"({"error":"invalid_grant"})");
    ++current;
    return Reply::json(200, json{{"access_token", "A" + std::to_string(current)},
                                 {"refresh_token", "R" + std::to_string(current)}}
                                .dump());
  });
  const std::string id = "t" + uuid::v4();
  ASSERT_TRUE(connectors::save_secrets(id, {"A1", "R1", 0, server.base_url() + "/token", "c", ""}));
  std::vector<std::future<std::optional<std::string>>> calls;
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return connectors::fresh_token(id, true); }));
  std::set<std::string> tokens;
  for (auto& f : calls) {
    auto t = f.get();
    ASSERT_TRUE(t) << "a refresh token was spent twice";
    tokens.insert(*t);
  }
  EXPECT_EQ(tokens, (std::set<std::string>{"A2", "A3", "A4", "A5"}));
  EXPECT_EQ(connectors::secrets(id).refresh, "R5");
  (void)keychain::delete_item("connector-" + id);
}

TEST(ConnectorCalls, SecondAttemptAfterAForcedRefresh) {
  if (!have_keyring()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  struct Case {
    const char* name;
    int refusals;  // initialize answers 401 this many times
    bool ends_in_sign_in;
  };
  for (const Case c : {Case{"refused once", 1, false}, Case{"refused twice", 2, true}}) {
    SCOPED_TRACE(c.name);
    Peer peer;
    int refusals = c.refusals;
    peer.other = [](const RecordedRequest& req) -> std::optional<Reply> {
      if (req.target == "/token") return Reply::json(200, R"({"access_token":"NEW","refresh_token":"R2"})");
      return std::nullopt;
    };
    peer.intercept = [&](const RecordedRequest&, const json& body) -> std::optional<Reply> {
      if (body.value("method", "") == "initialize" && refusals > 0) {
        --refusals;
        return Reply::with(401, "", {{"WWW-Authenticate", "Bearer"}});
      }
      return std::nullopt;
    };
    peer.call = [](const json&) { return json{{"content", {{{"text", "done"}}}}}; };
    const std::string base = peer.server.base_url();
    auto conn = connector_at(peer.url());
    ASSERT_TRUE(connectors::save_secrets(conn.id, {"OLD", "R1", 0, base + "/token", "cid", "cs"}));
    auto out = connectors::call_tool(conn, "search", {{"q", 1}});
    if (c.ends_in_sign_in) {
      EXPECT_TRUE(std::holds_alternative<connectors::NeedsSignIn>(out));
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(out));
      EXPECT_EQ(std::get<std::string>(out), "done");
    }
    std::vector<std::string> auth;
    for (auto& r : peer.server.requests())
      if (connector_test::Peer::method_of(r) == "initialize") auth.push_back(r.header("authorization").value_or(""));
    EXPECT_EQ(auth, (std::vector<std::string>{"Bearer OLD", "Bearer NEW"}));
    auto s = connectors::secrets(conn.id);
    EXPECT_EQ(s.access, "NEW");
    EXPECT_EQ(s.refresh, "R2");
    EXPECT_EQ(s.client_secret, "cs");
    (void)keychain::delete_item("connector-" + conn.id);
  }
}

TEST(ConnectorCalls, FailuresAreTextsForTheModel) {
  {
    // Never signed in, no sign-in asked: no authorization header at all.
    Peer peer;
    peer.call = [](const json& p) {
      return json{{"content", json::array()}, {"structuredContent", p["arguments"]}, {"isError", true}};
    };
    auto out = connectors::call_tool(connector_at(peer.url()), "search", {{"q", "x"}});
    ASSERT_TRUE(std::holds_alternative<std::string>(out));
    EXPECT_EQ(std::get<std::string>(out), R"(The service said this did not work: {"q":"x"})");
    for (auto& r : peer.server.requests()) EXPECT_FALSE(r.header("authorization"));
  }
  {
    testsupport::LoopbackServer server;
    server.enqueue(Reply::json(503, "{}"));
    auto out = connectors::call_tool(connector_at(server.base_url() + "/mcp"), "search", json::object());
    EXPECT_EQ(std::get<std::string>(out), "Tracker did not answer: the service refused the request.");
  }
  {
    Peer peer;
    peer.intercept = [](const RecordedRequest&, const json& body) -> std::optional<Reply> {
      if (body.value("method", "") == "tools/call") return Reply::json(403, "{}");
      return std::nullopt;
    };
    auto out = connectors::call_tool(connector_at(peer.url()), "search", json::object());
    EXPECT_EQ(std::get<std::string>(out), "Tracker could not do that: the service refused the request.");
  }
}

}  // namespace
