// The video editor's MCP client against the official SDK's server behind a
// bearer check, as JSON and as event streams, and the readers of answer
// bodies, tool answers and tool lines on their own.
#include "writing/edits_mcp.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log.h"
#include "support/loopback_server.h"
#include "tests/writing/edits_fake.h"

namespace {

using nlohmann::json;
using edits_test::EditorFake;
using edits_test::kToken;

class EditsMcp : public ::testing::Test {
 protected:
  ~EditsMcp() override { endpoints::set(saved); }
  endpoints::Table saved = endpoints::get();
};

TEST(EditsMcpBody, TakesJsonOrTheLastDataLineThatIsJson) {
  struct Case {
    const char* body;
    std::optional<json> message;
  } cases[] = {
      {"  {\"id\":1,\"result\":{}}\n", json{{"id", 1}, {"result", json::object()}}},
      {"event: message\ndata: {\"id\":1,\"result\":{}}\n\n", json{{"id", 1}, {"result", json::object()}}},
      // Ids are never compared: the second line wins.
      {"data: {\"id\":1}\r\ndata: {\"id\":7}\r\n", json{{"id", 7}}},
      {"data: {\"id\":1}\ndata: not json\ndata:\n: comment\n", json{{"id", 1}}},
      // Data spread over two lines is not joined.
      {"data: {\"id\":\ndata: 1}\n", std::nullopt},
      {"data:{\"ok\":true}", json{{"ok", true}}},
      {"event: message\n\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(edits::mcp_body(c.body), c.message) << c.body;
}

TEST(EditsMcpToolAnswer, ReadsTextsImagesAndErrors) {
  const auto ok = [](const char* message) { return edits::read_tool_answer(json::parse(message)); };
  auto mixed = ok(R"({"result":{"content":[{"type":"text","text":""},{"type":"text","text":"one"},
      {"type":"image","data":"AAAA"},{"type":"resource","text":"no"},{"type":"image","data":"BB","mimeType":"image/webp"},
      {"type":"image"},{"text":"untyped"},{"type":"text","text":"two"}],"isError":true}})");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->text, "one\ntwo") << "an empty first text adds no leading line feed";
  ASSERT_EQ(mixed->images.size(), 2u);
  EXPECT_EQ(mixed->images[0].mime_type, "image/png");
  EXPECT_EQ(mixed->images[0].data, "AAAA");
  EXPECT_EQ(mixed->images[1].mime_type, "image/webp");
  EXPECT_TRUE(mixed->is_error);

  auto bare = ok(R"({"jsonrpc":"2.0","id":2})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->text, "");
  EXPECT_TRUE(bare->images.empty());
  EXPECT_FALSE(bare->is_error);
  auto string_flag = ok(R"({"result":{"isError":"true","content":[]}})");
  ASSERT_TRUE(string_flag);
  EXPECT_FALSE(string_flag->is_error);

  struct Case {
    std::optional<json> message;
    const char* error;
  } failures[] = {
      {std::nullopt, "Edits sent nothing back"},
      {json::parse(R"({"error":{"code":-32602},"result":{"content":[]}})"), "Edits refused that call"},
      {json::parse(R"({"error":{"code":-32602,"message":"No such clip"}})"), "No such clip"},
      {json::parse(R"({"error":{"message":""}})"), ""},
      {json::parse(R"({"error":"plain"})"), "Edits refused that call"},
  };
  for (const auto& c : failures) {
    auto r = edits::read_tool_answer(c.message);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(EditsMcpToolLines, NameSortedParametersAndBracketedNote) {
  struct Case {
    const char* tool;
    const char* line;
  } cases[] = {
      {R"({"name":"trim","description":"Trims a clip [editor]","inputSchema":{"properties":{"start":{},"end":{}}}})",
       "trim(end, start) [editor]"},
      {R"({"name":"trim","description":"Trims a clip","inputSchema":{"properties":{"start":{},"end":{}}}})",
       "trim(end, start) "},
      {R"({"name":"snap","description":"Frames  [home] [any screen]  ","inputSchema":{"type":"object"}})",
       "snap() [home] [any screen]"},
      {R"({"name":7,"description":["x"],"inputSchema":{"properties":["a"]}})", "() "},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) {
    lines.push_back(edits::tool_line(json::parse(c.tool)));
    EXPECT_EQ(lines.back(), c.line);
  }
  lines.push_back("no parenthesis");
  EXPECT_EQ(edits::tool_names(lines), (std::vector<std::string>{"trim", "trim", "snap", "", "no parenthesis"}));
}

TEST_F(EditsMcp, CallsAndListsOverJsonAndEventStreamsInOneSessionEach) {
  for (const char* mode : {"--json", "--sse"}) {
    SCOPED_TRACE(mode);
    EditorFake fake({mode});
    NEED_EDITOR_FAKE(fake);
    fake.use();
    auto state = edits::call_with(kToken, "appState", json::object());
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(json::parse(state->text)["screen"], "home");
    EXPECT_FALSE(state->is_error);
    auto tools = edits::list_tools_with(kToken);
    ASSERT_TRUE(tools) << tools.error();
    std::vector<std::string> lines;
    for (const auto& t : *tools) lines.push_back(edits::tool_line(t));
    EXPECT_EQ(lines, (std::vector<std::string>{"appState() ", "trim(end, start) [editor]", "cut(at) ",
                                               "frames(count, size) [editor]"}));

    // initialize without a session; the notification and the request with
    // the session the initialize answer gave.
    const auto seen = fake.seen(6);
    ASSERT_EQ(seen.size(), 6u);
    const std::vector<std::string> methods = {"initialize", "notifications/initialized", "tools/call",
                                              "initialize", "notifications/initialized", "tools/list"};
    const std::vector<json> ids = {1, nullptr, 2, 1, nullptr, 10};
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i]["method"], methods[i]) << i;
      EXPECT_EQ(seen[i]["id"], ids[i]) << i;
      EXPECT_EQ(seen[i]["session"].is_null(), i % 3 == 0) << i;
      EXPECT_TRUE(seen[i]["bearer"].get<bool>());
    }
    EXPECT_NE(seen[1]["session"], seen[4]["session"]) << "every operation opens its own session";
  }
}

TEST_F(EditsMcp, RefusedTokenMissingPathAndClosedPort) {
  EditorFake fake({"--json"});
  NEED_EDITOR_FAKE(fake);
  fake.use();
  auto refused = edits::call_with("tok-wrong-0123456789", "appState", json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Edits refused the access token. Paste the current one from Edits' settings.");
  EXPECT_EQ(fake.seen(1).size(), 1u) << "nothing follows a refused initialize";

  EditorFake missing({"--json", "--missing"});
  NEED_EDITOR_FAKE(missing);
  missing.use();
  vlog::Capture log;
  auto said = edits::list_tools_with(kToken);
  ASSERT_FALSE(said);
  EXPECT_EQ(said.error(), "Edits said 404 Not Found");
  const std::string line = "[edits] said 404 Not Found: no automation here: " + std::string(180, 'x') + "\n";
  EXPECT_EQ(log.text(), line) << "one line, the first 200 characters of the body";

  std::string nowhere;
  {
    testsupport::LoopbackServer closed;
    nowhere = closed.base_url() + "/mcp";
  }
  auto t = endpoints::get();
  t.edits_mcp = nowhere;
  endpoints::set(t);
  auto unreachable = edits::call_with(kToken, "appState", json::object());
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("couldn't reach Edits: ")) << unreachable.error();
}

TEST_F(EditsMcp, ListingStopsAfterSixtyPages) {
  EditorFake fake({"--json", "--pages"});
  NEED_EDITOR_FAKE(fake);
  fake.use();
  auto tools = edits::list_tools_with(kToken);
  ASSERT_TRUE(tools) << tools.error();
  ASSERT_EQ(tools->size(), 60u);
  EXPECT_EQ((*tools)[0]["name"], "p10");
  EXPECT_EQ((*tools)[59]["name"], "p69");
  const auto seen = fake.seen(62);
  ASSERT_EQ(seen.size(), 62u);
  for (int page = 0; page < 60; ++page) EXPECT_EQ(seen[2 + page]["id"], 10 + page);
}

TEST_F(EditsMcp, ASessionIdThatIsNotAsciiIsNotSentOn) {
  EditorFake fake({"--json", "--sid=s\u00e9ance-1"});
  NEED_EDITOR_FAKE(fake);
  fake.use();
  vlog::Capture log;
  auto state = edits::call_with(kToken, "appState", json::object());
  // The SDK's server wants its session back; without it the call fails.
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "Edits said 400 Bad Request");
  const auto seen = fake.seen(3);
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) EXPECT_TRUE(s["session"].is_null()) << s.dump();
}

TEST_F(EditsMcp, LoopbackCallsNeverGoThroughTheProxy) {
  EditorFake fake({"--sse"});
  NEED_EDITOR_FAKE(fake);
  fake.use();
  testsupport::LoopbackServer proxy;
  proxy.set_fallback(testsupport::Reply::with(502, "proxied"));
  const std::string at = proxy.base_url();
  setenv("http_proxy", at.c_str(), 1);
  setenv("HTTP_PROXY", at.c_str(), 1);
  setenv("no_proxy", "", 1);
  auto state = edits::call_with(kToken, "appState", json::object());
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("no_proxy");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(proxy.request_count(), 0u) << "the bearer token went to the proxy";
}

}  // namespace
