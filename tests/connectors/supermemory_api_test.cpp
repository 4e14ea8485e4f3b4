// Requests to the remote memory service against its loopback stand-in: the
// refresh and its boundary, form errors, the retry after a refused token,
// the account question over MCP (also against the official SDK's server),
// the space list and its cache.
#include "supermemory_fixture.h"

#include <climits>
#include <regex>

#include "tests/support/find_on_path.h"
#include "tests/app/child.h"

namespace supermemory_test {
namespace {

using supermemory::Tokens;

std::vector<json> token_posts(const google_test::FakeGoogle& fake) {
  return fake.requests_to("/api/auth/oauth2/token");
}

TEST_F(SupermemoryTest, RefreshesAtSixtySecondsNotSixtyOne) {
  sign_in(61'000);
  auto kept = supermemory::fresh_tokens(false);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->access_token, "at-1");
  EXPECT_TRUE(token_posts(fake).empty());

  clock.advance_ms(1'000);
  auto fresh = supermemory::fresh_tokens(false);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(fresh->access_token, "at-1");
  auto posts = token_posts(fake);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["body"], "grant_type=refresh_token&refresh_token=rt-1&client_id=client-1&resource=" +
                                  line::url_encode(fake.base() + "/mcp"));
  EXPECT_EQ(supermemory::load()->access_token, fresh->access_token);
  EXPECT_NE(supermemory::load()->refresh_token, "rt-1");
}

TEST_F(SupermemoryTest, RefreshLifetimes) {
  struct Case {
    const char* what;
    json expires_in;  // null: left out of the answer
    int64_t lifetime;
  };
  const Case cases[] = {
      {"zero", 0, 0},
      {"as text", "3600", 3'600'000},
      {"absent", nullptr, 3'600'000},
      {"negative", -5, 3'600'000},
      {"with an exponent", 1e18, 3'600'000},
      {"too large to multiply", int64_t(1'000'000'000'000'000'000), INT64_MAX - kT0},
      {"two hours", 7200, 7'200'000},
  };
  for (const auto& c : cases) {
    sign_in(0);
    fake.state({{"expires_in", c.expires_in}, {"send_refresh", false}});
    auto t = supermemory::fresh_tokens(false);
    ASSERT_TRUE(t) << c.what << ": " << t.error();
    EXPECT_EQ(t->expires_at - kT0, c.lifetime) << c.what;
    // No refresh token in the answer: the old one stays.
    EXPECT_EQ(t->refresh_token, "rt-1") << c.what;
  }
}

TEST_F(SupermemoryTest, RefreshFailures) {
  EXPECT_EQ(supermemory::fresh_tokens(false).error(), "Supermemory isn't connected.");
  struct Case {
    int status;
    const char* body;
    std::string error;
  };
  const std::string reconnect(supermemory::kReconnect);
  const Case cases[] = {
      {400, R"({"error":"invalid_grant"})", reconnect},
      {401, R"({"error":"whatever"})", reconnect},
      {403, R"({"error":"invalid_grant"})", "Supermemory said 403 Forbidden: invalid_grant"},
      {400, R"({"error":"invalid_request","error_description":"bad client"})", "Supermemory said 400 Bad Request: bad client"},
      {500, "", "Supermemory said 500 Internal Server Error: unknown error"},
      {200, R"({"token_type":"bearer"})", reconnect},
      {200, R"({"access_token":""})", reconnect},
  };
  for (const auto& c : cases) {
    sign_in(0);
    fake.script("/api/auth/oauth2/token", {{c.status, c.body}});
    auto t = supermemory::fresh_tokens(false);
    ASSERT_FALSE(t) << c.status << " " << c.body;
    EXPECT_EQ(t.error(), c.error);
    // A failed refresh leaves the stored login alone.
    EXPECT_EQ(supermemory::load()->access_token, "at-1");
  }
}

TEST_F(SupermemoryTest, RestCallRetriesOnceAfterAForcedRefresh) {
  sign_in();
  fake.state({{"spaces", {"work"}}});
  // The stored token is refused once: a forced refresh, then the answer.
  fake.script("/ns", {{401, R"({"message":"expired"})"}});
  auto answer = supermemory::api("GET", "/ns?limit=100&page=1", std::nullopt, std::chrono::seconds(30));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(token_posts(fake).size(), 1u);
  auto calls = fake.requests_to("/ns");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["authorization"], "Bearer at-1");
  EXPECT_NE(calls[1]["authorization"], "Bearer at-1");

  // Refused twice: the second 401 is the caller's to read.
  fake.script("/ns", {{401, ""}, {401, ""}});
  answer = supermemory::api("GET", "/ns", std::nullopt, std::chrono::seconds(30));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
  EXPECT_EQ(supermemory::api_json("/ns", *answer).error(), std::string(supermemory::kReconnect));
  EXPECT_EQ(fake.requests_to("/ns").size(), 4u);

  struct Case {
    int status;
    bool ok;
    std::string error;
  };
  const Case cases[] = {{200, true, ""}, {404, false, "Supermemory said 404 for /ns/x"},
                        {500, false, "Supermemory said 500 for /ns/x"}, {302, true, ""}};
  for (const auto& c : cases) {
    auto r = supermemory::api_json("/ns/x", {uint16_t(c.status), json{{"message", "gone"}}});
    EXPECT_EQ(r.has_value(), c.ok) << c.status;
    if (!c.ok) {
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST_F(SupermemoryTest, RestTransportFailureAndNonJsonBodies) {
  endpoints::Table t = endpoints::get();
  t.supermemory_api = "http://127.0.0.1:9";
  endpoints::set(t);
  auto down = supermemory::api_request("GET", "/ns", std::nullopt, std::chrono::seconds(5), "x");
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().starts_with("couldn't reach Supermemory: ")) << down.error();
  endpoints::set({});
  t.supermemory_api = fake.base();
  endpoints::set(t);
  sign_in();
  fake.script("/ns/a", {{404, "not json"}});
  auto r = supermemory::api_request("GET", "/ns/a", std::nullopt, std::chrono::seconds(5), "at-1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(r->body.is_null());
}

TEST(SupermemorySpacePath, SpaceNamesAreOnePathSegment) {
  EXPECT_EQ(supermemory::space_path("a/b"), "/ns/a%2Fb");
  EXPECT_EQ(supermemory::space_path("q?x#y"), "/ns/q%3Fx%23y");
  EXPECT_EQ(supermemory::space_path("work-1"), "/ns/work-1");
}

TEST_F(SupermemoryTest, AccountQuestionOverJsonAndEventStreams) {
  sign_in();
  for (bool sse : {false, true}) {
    SCOPED_TRACE(sse ? "event stream" : "json");
    fake.reset();
    fake.state({{"mcp_sse", sse}});
    auto who = supermemory::who_am_i("at-1");
    ASSERT_TRUE(who) << who.error();
    EXPECT_EQ((*who)["email"], "ann@example.com");
    auto posts = fake.requests_to("/mcp");
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0]["body"],
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":)"
              R"({"name":"quillet","version":"0.1.0"},"protocolVersion":"2025-06-18"}})");
    EXPECT_TRUE(posts[0]["session"].is_null());
    EXPECT_EQ(posts[1]["body"], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(posts[2]["body"],
              R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"who_am_i"}})");
    EXPECT_EQ(posts[1]["session"], "s-1");
    EXPECT_EQ(posts[2]["session"], "s-1");
    EXPECT_EQ(posts[2]["authorization"], "Bearer at-1");
  }
}

// The official SDK's McpServer with its who_am_i tool behind the SDK's
// bearer check, answering in JSON and in event streams.
TEST(SupermemorySdkServer, AccountQuestionBehindTheBearerCheck) {
  namespace fs = std::filesystem;
  const fs::path node_dir = fs::path(QUILLET_TESTS_DIR) / "node";
  auto node = testsupport::find_on_path("node");
  ASSERT_TRUE(node) << "node is installed by scripts/deps.sh";
  ASSERT_TRUE(fs::exists(node_dir / "node_modules/@modelcontextprotocol/sdk")) << "scripts/test.sh runs npm ci";
  for (bool sse : {false, true}) {
    SCOPED_TRACE(sse ? "event stream" : "json");
    std::vector<std::string> args = {(node_dir / "connector_server.mjs").string(), "--auth", "--who", "--token=tok-1"};
    if (!sse) args.push_back("--json");
    testapp::Child sdk(args, {}, *node);
    const std::string mcp = "http://127.0.0.1:" + sdk.wait_for(R"(\{"port":(\d+)\})") + "/mcp";
    supermemory::set_addresses([mcp] { return supermemory::Addresses{"", "", mcp, ""}; });

    auto who = supermemory::who_am_i("tok-1");
    ASSERT_TRUE(who) << who.error() << sdk.output();
    supermemory::Tokens t;
    supermemory::apply_who(t, *who);
    EXPECT_EQ(t.email, "ann@example.com");
    EXPECT_EQ(t.permission, "write");
    EXPECT_EQ(t.scope, "spaces");
    EXPECT_EQ(t.spaces, (std::vector<std::string>{"work", "home", "trips"}));
    // The tool call went in the session the server opened. The server's
    // line reaches its pipe on node's own time, so it is waited for.
    EXPECT_NO_THROW(sdk.wait_for(R"re(\{"seen":\{"method":"tools/call","session":"([0-9a-f-]{36})"\}\})re", std::chrono::seconds(30)))
        << sdk.output();

    // A token the bearer check does not know gets no account.
    EXPECT_FALSE(supermemory::who_am_i("tok-2"));
  }
  supermemory::set_addresses({});
}

TEST_F(SupermemoryTest, AccountAnswerShapes) {
  sign_in();
  const std::string nothing = "Supermemory said nothing about the account";
  auto msg = [](const json& content) {
    return json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", {{"content", content}}}}.dump();
  };
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> email;  // none: the error
  };
  const Case cases[] = {
      {"second data line wins",
       "data: " + msg(json::array({{{"text", R"({"email":"first@x"})"}}})) + "\r\n\r\ndata: " +
           msg(json::array({{{"text", R"({"email":"second@x"})"}}})) + "\n\n",
       "second@x"},
      {"text element after one without text",
       msg(json::array({{{"type", "image"}}, {{"text", R"({"email":"b@x"} and more words)"}}})), "b@x"},
      {"words before the JSON", msg(json::array({{{"text", R"(Here: {"email":"c@x"})"}}})), std::nullopt},
      {"no content", R"({"jsonrpc":"2.0","id":2,"result":{}})", std::nullopt},
      {"not a message", "<html>", std::nullopt},
  };
  for (const auto& c : cases) {
    fake.script("/mcp", {{200, "{}"}, {202, ""}, {200, c.body}});
    auto who = supermemory::who_am_i("at-1");
    if (c.email) {
      ASSERT_TRUE(who) << c.what << ": " << who.error();
      EXPECT_EQ((*who)["email"], *c.email) << c.what;
    } else {
      ASSERT_FALSE(who) << c.what;
      EXPECT_EQ(who.error(), nothing) << c.what;
    }
  }

  // A session id the header could not carry back is not used.
  fake.reset();
  fake.call("/_script", {{"path", "/mcp"},
                         {"replies", json::array({{{"status", 200}, {"body", "{}"}, {"headers", {{"mcp-session-id", "s\x7f"}}}}})}});
  ASSERT_TRUE(supermemory::who_am_i("at-1"));
  auto posts = fake.requests_to("/mcp");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_TRUE(posts[1]["session"].is_null());
  EXPECT_TRUE(posts[2]["session"].is_null());
}

TEST(SupermemoryFirstJson, ReadsTheLeadingValue) {
  struct Case {
    const char* text;
    std::optional<json> value;
  };
  const Case cases[] = {
      {R"(  {"a":1} trailing words)", json{{"a", 1}}},
      {"[1,2]\n[3]", json::array({1, 2})},
      {"42 apples", json(42)},
      {"words {\"a\":1}", std::nullopt},
      {"", std::nullopt},
      {"{\"a\":", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(supermemory::first_json(c.text), c.value) << c.text;
  EXPECT_FALSE(supermemory::first_json(std::string(200, '[') + std::string(200, ']')));
}

TEST_F(SupermemoryTest, SpaceListPagesAndLeavesOutOurOwn) {
  Tokens t = sign_in();
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) names.push_back("space-" + std::to_string(i));
  names.insert(names.begin() + 2, "quillet");
  names.push_back("quillet-old");
  fake.state({{"spaces", names}, {"ns_page", 2}});
  auto listed = supermemory::list_spaces(t);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->names, (std::vector<std::string>{"space-0", "space-1", "space-2", "space-3", "space-4"}));
  EXPECT_TRUE(listed->complete);
  EXPECT_EQ(fake.requests_to("/ns").size(), 4u);

  // Five pages that all say there is more: the list is not complete.
  fake.reset();
  fake.state({{"ns_page", 1}});
  listed = supermemory::list_spaces(t);
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->complete);
  EXPECT_EQ(fake.requests_to("/ns").size(), 5u);

  // A limited login's copy space is its first space: not read back.
  Tokens limited = t;
  limited.scope = "spaces";
  limited.spaces = {"space-1"};
  fake.state({{"ns_page", 100}});
  listed = supermemory::list_spaces(limited);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->names, (std::vector<std::string>{"space-0", "space-2", "space-3", "space-4"}));

  fake.script("/ns", {{500, "{}"}});
  EXPECT_EQ(supermemory::list_spaces(t).error(), "Supermemory said 500 for /ns?limit=100&page=1");
}

TEST_F(SupermemoryTest, SearchSpacesAreCachedForTenMinutesEvenWhenEmpty) {
  Tokens t = sign_in(100'000'000);
  fake.script("/ns", {{500, "{}"}});
  EXPECT_TRUE(supermemory::search_spaces(t).empty());
  fake.state({{"spaces", {"a", "b", "c", "d", "e"}}});
  clock.advance_ms(599'999);
  EXPECT_TRUE(supermemory::search_spaces(t).empty());
  EXPECT_EQ(fake.requests_to("/ns").size(), 1u);
  clock.advance_ms(1);
  EXPECT_EQ(supermemory::search_spaces(t), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(fake.requests_to("/ns").size(), 2u);
}

TEST(SupermemoryEndpoints, OAuthFollowsTheApiUnlessNamed) {
  auto t = endpoints::apply_override_file({}, R"({"supermemory_api":"http://127.0.0.1:7/"})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->supermemory_oauth, "http://127.0.0.1:7/api/auth/oauth2");
  t = endpoints::apply_override_file(
      {}, R"({"supermemory_api":"http://127.0.0.1:7","supermemory_oauth":"http://127.0.0.1:8","supermemory_mcp":"http://127.0.0.1:9/mcp"})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->supermemory_oauth, "http://127.0.0.1:8");
  EXPECT_EQ(t->supermemory_mcp, "http://127.0.0.1:9/mcp");
  EXPECT_FALSE(endpoints::apply_override_file({}, R"({"supermemory_mcp":"https://example.com/mcp"})"));
}

}  // namespace
}  // namespace supermemory_test
