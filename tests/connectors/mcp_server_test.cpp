// vellory-mcp over real pipes, with a stand-in app at the socket path: what
// it answers itself, what it relays, each way the app can fail it, that a
// call waiting on the app holds up nothing else, other calls included, and
// that calls sent faster than they are answered are all answered, in the
// order sent, while a flood of them stays in the client's pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "assistant/mcp_socket.h"
#include "tests/connectors/mcp_relay.h"
#include "tests/support/temp_home.h"

namespace {

using mcp_relay::json;
namespace fs = std::filesystem;

std::string call_line(int id, const std::string& name, const json& args) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", args}}}}
             .dump() +
         "\n";
}

std::string init_line(const json& params) {
  return json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", params}}.dump() + "\n";
}

std::string cancel_line(int request_id) {
  return json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"},
              {"params", {{"requestId", request_id}, {"reason", "user"}}}}
             .dump() +
         "\n";
}

using Res = std::pair<std::string, bool>;

// The sentence for an app out of reach, with the system's reason.
std::string unreachable(const std::string& why) {
  return "could not reach Quillet (" + why +
         "). Open the Quillet app; in Settings > Connections, connect this app (or turn on \"Let connected apps "
         "read your memory\").";
}

// The app has the call but no answer came within its time: the AI tool is
// told the app is not answering, never that it is busy (a stopped app
// looks the same).
const Res kNoAnswer{mcp_socket_path::kNotAnswering, true};

// The one text of a tool result, and whether it is an error.
Res result_of(const json& response) {
  const json& r = response.at("result");
  return {r.at("content").at(0).at("text").get<std::string>(), r.at("isError").get<bool>()};
}

// Calls are answered as they end, not in the order sent: the responses by
// id.
std::map<json, json> by_id(const std::vector<json>& lines) {
  std::map<json, json> out;
  for (const auto& l : lines) out[l.at("id")] = l;
  return out;
}

// The requests of one method, in the order the stand-in read them.
std::vector<json> of_method(const std::vector<json>& requests, const std::string& method) {
  std::vector<json> out;
  for (const auto& r : requests)
    if (r.value("method", "") == method) out.push_back(r);
  return out;
}

class McpServer : public ::testing::Test {
 protected:
  fs::path sock() { return home.root() / ".local/share/Quillet/mcp.sock"; }
  testsupport::TempHome home;
};

std::string list_line(int id) { return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}}.dump() + "\n"; }

// A ping whose line is exactly `size` bytes long.
std::string ping_of_size(int id, size_t size) {
  std::string line = json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}, {"x", ""}}.dump();
  line.insert(line.size() - 2, size - line.size(), 'a');
  return line;
}

TEST_F(McpServer, EveryLineThatAsksIsAnsweredAndTheNextOneStillIs) {
  mcp_relay::App app(sock(), [](const json&) { return std::string(R"({"ok":true,"policy":"standard"})" "\n"); });
  const std::string parse_error = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the line is not valid JSON"}})";
  const std::string not_request =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the message is not a request object"}})";
  const std::string too_long =
      R"({"jsonrpc":"2.0","id":9,"error":{"code":-32600,"message":"the message is longer than 1 MiB"}})";
  const std::string no_method_null =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the message is not a request: it has no method"}})";
  const std::string bad_id =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the request id must be a string, a number or null"}})";
  struct Case {
    const char* what;
    std::string line;
    std::string reply;  // "" for none
  };
  const Case cases[] = {
      {"cut short", R"({"jsonrpc":"2.0","id":1,"method":"tools/li)", parse_error},
      {"plain text", "not json", parse_error},
      {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/list\",\"x\":\"\xff\"}", parse_error},
      {"lone surrogate alone", R"("\udcff")", not_request},
      {"lone surrogates in a request",
       R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"a":"\ud800","b":"x\udc00y","c":"\ud83d\ude00","d":"\\ud800"}})",
       R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {"lone surrogate in a string id", R"({"jsonrpc":"2.0","id":"a\ud800","method":"ping"})",
       "{\"jsonrpc\":\"2.0\",\"id\":\"a\xEF\xBF\xBD\",\"result\":{}}"},
      {"lone surrogate in the method", R"({"jsonrpc":"2.0","id":8,"method":"tools/\ud800"})",
       "{\"jsonrpc\":\"2.0\",\"id\":8,\"error\":{\"code\":-32601,\"message\":\"method not found: tools/\xEF\xBF\xBD\"}}"},
      {"130 levels", std::string(130, '[') + std::string(130, ']'), parse_error},
      {"number too large", R"({"jsonrpc":"2.0","id":2,"method":"tools/list","x":1e400})", parse_error},
      {"bare number", "42", not_request},
      {"empty array", "[]", not_request},
      {"batch of two",
       R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"},{"jsonrpc":"2.0","id":2,"method":"ping"}])", not_request},
      {"2 MiB line", ping_of_size(9, 2u << 20), too_long},
      {"2 MiB line, its id too deep to be the request's",
       R"({"params":{"id":3,"x":")" + std::string(2u << 20, 'a') + R"("}})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the message is longer than 1 MiB"}})"},
      {"no method", R"({"foo":1})", no_method_null},
      {"object id", R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", bad_id},
      {"array id on a call", R"({"jsonrpc":"2.0","id":[1],"method":"tools/call","params":{"name":"list_tasks"}})",
       bad_id},
      {"true as id", R"({"jsonrpc":"2.0","id":true,"method":"tools/list"})", bad_id},
      {"method not text", R"({"jsonrpc":"2.0","id":"m","method":5})",
       R"({"jsonrpc":"2.0","id":"m","error":{"code":-32600,"message":"the message is not a request: it has no method"}})"},
      {"id as written", R"({"jsonrpc":"2.0","id":-1.50e3,"method":"ping"})", R"({"jsonrpc":"2.0","id":-1.50e3,"result":{}})"},
      {"1 MiB and one byte", ping_of_size(9, (1u << 20) + 1), too_long},
      {"exactly 1 MiB", ping_of_size(9, 1u << 20), R"({"jsonrpc":"2.0","id":9,"result":{}})"},
      {"ping", R"({"jsonrpc":"2.0","id":"p","method":"ping"})", R"({"jsonrpc":"2.0","id":"p","result":{}})"},
      {"ping without id", R"({"jsonrpc":"2.0","method":"ping"})", ""},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {"late cancellation", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", ""},
      {"blank", "   ", ""},
  };
  for (const auto& c : cases) {
    auto r = mcp_relay::run(c.line + "\n" + list_line(99));
    std::vector<std::string> lines;
    for (size_t start = 0, nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(r.out.substr(start, nl - start));
    ASSERT_EQ(lines.size(), c.reply.empty() ? 1u : 2u) << c.what << ": " << r.out.substr(0, 300);
    if (!c.reply.empty()) {
      EXPECT_EQ(lines[0], c.reply) << c.what;
    }
    const json list = json::parse(lines.back());
    EXPECT_EQ(list["id"], 99) << c.what;
    EXPECT_EQ(list["result"]["tools"].size(), 13u) << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
  }
  EXPECT_EQ(app.connections(), 0);
}

TEST_F(McpServer, AnEndlessLineIsNotKeptInMemory) {
  // The peak size of a child includes this process's size when it was
  // started, so a short session gives the base to compare with.
  const long base = mcp_relay::run(list_line(1)).max_rss_kib;
  int chunk = 0;
  auto r = mcp_relay::run_chunks([&]() -> std::optional<std::string> {
    if (chunk == 128) return std::nullopt;
    return ++chunk == 128 ? std::string(1u << 20, 'x') + "\n" + list_line(1) : std::string(1u << 20, 'x');
  });
  const auto lines = r.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["error"]["message"], "the message is longer than 1 MiB");
  EXPECT_EQ(lines[1]["id"], 1);
  EXPECT_LT(r.max_rss_kib - base, 16 * 1024) << "the 128 MiB line was read into memory";
}

TEST_F(McpServer, HandshakeListAndUnknownMethods) {
  mcp_relay::App app(sock(), [](const json&) { return std::string(R"({"ok":true,"policy":"standard"})" "\n"); });
  auto r = mcp_relay::run(init_line({{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", "Claude Code 2.1"}}}}) +
                          R"({"jsonrpc":"2.0","id":null,"method":"resources/list"})" "\n"
                          R"({"jsonrpc":"2.0","id":"t","method":"tools/list"})" "\n");
  auto lines = r.lines();
  ASSERT_EQ(lines.size(), 3u) << r.out;
  const json& init = lines[0]["result"];
  EXPECT_EQ(init["protocolVersion"], "2024-11-05") << "whatever the client asked for";
  EXPECT_EQ(init["serverInfo"], json({{"name", "quillet"}, {"version", "0.1.0"}}));
  EXPECT_EQ(init["capabilities"], json({{"tools", json::object()}}));
  EXPECT_EQ(lines[1], json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"method not found: resources/list"}})"));
  std::vector<std::string> names;
  for (const auto& t : lines[2]["result"]["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"search_memory", "read_memory", "lookup_person", "related_memories",
                                             "recent_activity", "recent_notes", "how_they_work", "calendar",
                                             "documents", "mail", "list_tasks", "list_people", "list_mail"}));
  const auto& tools = lines[2]["result"]["tools"];
  EXPECT_EQ(tools[10]["inputSchema"], tools[11]["inputSchema"]);
  EXPECT_EQ(tools[11]["inputSchema"], tools[12]["inputSchema"]);
  EXPECT_EQ(tools[0]["inputSchema"]["required"], json({"query"}));
  for (const auto& q : app.requests())
    EXPECT_EQ(q["method"], "hello") << "the handshake only tells the app who connected, and never waits on it";
}

TEST_F(McpServer, ClientNameIsSetOnceFromTheFirstInitialize) {
  struct Case {
    json params;
    std::string client;
  } cases[] = {
      {{{"clientInfo", {{"name", ""}}}}, ""},
      {json::object(), "unknown"},
      {{{"clientInfo", {{"name", 7}}}}, "unknown"},
  };
  for (const auto& c : cases) {
    mcp_relay::App app(sock(), [](const json&) { return std::string(R"({"ok":true,"policy":"full","text":"t"})" "\n"); });
    auto r = mcp_relay::run(init_line(c.params) + init_line({{"clientInfo", {{"name", "cursor"}}}}) +
                                call_line(1, "read_memory", {{"ref", "event:1"}}),
                            {}, 3);
    auto req = of_method(app.requests(), "tool");
    ASSERT_EQ(req.size(), 1u) << r.out;
    EXPECT_EQ(req[0], json({{"method", "tool"}, {"name", "read_memory"}, {"args", {{"ref", "event:1"}}}, {"client", c.client}}));
    // The handshake tells the app which tool connected, under the first name.
    const auto hellos = of_method(app.requests(), "hello");
    ASSERT_FALSE(hellos.empty()) << r.out;
    for (const auto& h : hellos) EXPECT_EQ(h, json({{"method", "hello"}, {"client", c.client}}));
  }
}

TEST_F(McpServer, ToolCallsRelayTheirArgumentsAndReadTheReply) {
  mcp_relay::App app(sock(), [](const json& q) -> std::optional<std::string> {
    if (q["method"] == "tool" && q["name"] == "search_memory") return R"({"ok":true,"policy":"standard","text":"found"})" "\n";
    if (q["method"] == "tool" && q["name"] == "mail") return R"({"ok":"true","text":"x"})" "\n";
    if (q["method"] == "tool") return R"({"ok":false,"error":"no such thing"})" "\n";
    return R"({"ok":true,"policy":"minimal","data":[{"name":"[withheld]"}]})" "\n";
  });
  const std::string no_args =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_memory"}})" "\n";
  const std::string no_id =
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"read_memory","arguments":{"ref":"x:1"}}})" "\n";
  // Half of a pair in the arguments: the call is relayed with U+FFFD in
  // its place and answered with its id.
  const std::string lone =
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"search_memory","arguments":{"query":"a\ud800b"}}})" "\n";
  auto r = mcp_relay::run(no_args + no_id + call_line(2, "mail", json::object()) +
                          call_line(3, "calendar", nullptr) + call_line(4, "ping", json::object()) +
                          call_line(5, "list_people", json::object()) + lone,
                          {}, 6);
  auto lines = by_id(r.lines());
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(result_of(lines[1]), Res("found", false));
  EXPECT_EQ(result_of(lines[6]), Res("found", false));
  EXPECT_EQ(result_of(lines[2]), Res("Quillet refused the request", true))
      << "a text \"true\" is no yes";
  EXPECT_EQ(result_of(lines[3]), Res("no such thing", true));
  EXPECT_EQ(result_of(lines[4]), Res("There is no tool called \"ping\".", true));
  EXPECT_EQ(result_of(lines[5]).first,
            "{\n  \"export_policy\": \"minimal\",\n  \"items\": [\n    {\n      \"name\": \"[withheld]\"\n    }\n  ]\n}");
  auto req = app.requests(6, std::chrono::seconds(10));
  ASSERT_EQ(req.size(), 6u) << "ping never reaches the app";
  std::map<std::string, json> named;
  std::vector<json> searches;
  for (const auto& q : req) {
    named[q.value("name", q["method"].get<std::string>())] = q;
    if (q.value("name", "") == "search_memory") searches.push_back(q["args"]);
  }
  EXPECT_EQ(searches.size(), 2u);
  EXPECT_NE(std::find(searches.begin(), searches.end(), json::object()), searches.end());
  EXPECT_NE(std::find(searches.begin(), searches.end(), json{{"query", "a\xEF\xBF\xBD" "b"}}), searches.end());
  EXPECT_EQ(named.count("read_memory"), 1u) << "a call without id still reaches the app";
  EXPECT_TRUE(named["calendar"]["args"].is_null()) << "a present null stays null";
  for (const auto& q : req) EXPECT_FALSE(q.contains("client")) << "no initialize, no client";
}

TEST_F(McpServer, ListingLimitsAreSentAsWholeNumbersOr25) {
  // A limit that is no whole number from 0 up, or arguments that are no
  // object, give the default; the listing is still read.
  mcp_relay::App app(sock(), [](const json&) { return std::string(R"({"ok":true,"policy":"standard","data":[]})" "\n"); });
  const json limits[] = {-1, 7.5, nullptr, 0, 7, 500, "5", json::array({5})};
  std::string input;
  for (size_t i = 0; i < std::size(limits); ++i)
    input += call_line(static_cast<int>(i), "list_tasks", {{"limit", limits[i]}});
  input += call_line(98, "list_mail", json::object());
  input += call_line(99, "list_mail", "all");
  auto r = mcp_relay::run(input, {}, std::size(limits) + 2);
  auto answers = by_id(r.lines());
  ASSERT_EQ(answers.size(), std::size(limits) + 2) << r.out;
  for (const auto& [id, line] : answers) EXPECT_FALSE(result_of(line).second) << id;
  auto req = app.requests(std::size(limits) + 2, std::chrono::seconds(10));
  ASSERT_EQ(req.size(), std::size(limits) + 2) << r.out;
  std::vector<int> sent;
  for (const auto& q : of_method(req, "tasks")) sent.push_back(q["limit"]);
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<int>{0, 7, 25, 25, 25, 25, 25, 500}));
  ASSERT_EQ(of_method(req, "mail").size(), 2u);
  for (const auto& q : of_method(req, "mail")) EXPECT_EQ(q["limit"], 25);
}

TEST_F(McpServer, EachWayTheAppCanFailHasItsSentence) {
  const std::string call = call_line(1, "read_memory", {{"ref", "event:1"}});
  {
    auto r = mcp_relay::run(init_line(json::object()) + call, {}, 2);
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 2u) << "initialize is answered without the app" << r.status << r.out;
    EXPECT_EQ(result_of(lines[1]), Res(unreachable("No such file or directory"), true));
  }
  // An app that closes the connection without a reply, with half of one,
  // or with a line that is no JSON sent something unreadable; the reader's
  // own words say which.
  const std::pair<std::string, std::string> unreadable[] = {
      {"", "unexpected end of input"},
      {R"({"ok":true,"te)", "missing closing quote"},
      {"not json\n", "invalid literal"},
  };
  for (const auto& [reply, why] : unreadable) {
    mcp_relay::App app(sock(), [reply](const json&) { return reply; });
    auto lines = mcp_relay::run(call, {}, 1).lines();
    ASSERT_EQ(lines.size(), 1u) << reply;
    auto [text, error] = result_of(lines[0]);
    EXPECT_EQ(text.rfind("Quillet sent something unreadable: ", 0), 0u) << reply << ": " << text;
    EXPECT_NE(text.find(why), std::string::npos) << reply << ": " << text;
    EXPECT_EQ(text.find("could not reach"), std::string::npos) << reply << ": " << text;
    EXPECT_TRUE(error) << reply;
  }
  {
    mcp_relay::App app(sock(), [](const json&) { return std::string(R"({"ok":true,"text":"fine"}   )" "\n"); });
    EXPECT_EQ(result_of(mcp_relay::run(call, {}, 1).lines().at(0)), Res("fine", false))
        << "trailing white space is accepted";
  }
  {
    // A silent app: the list is answered while the call waits, and past
    // the time-out the call is told the app is not answering; a
    // cancellation of another id changes nothing.
    mcp_relay::App app(sock(), [](const json&) { return std::nullopt; });
    auto lines = mcp_relay::run(call + cancel_line(7) + list_line(2), {"QUILLET_MCP_TIMEOUT_MS=300"}, 2).lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["id"], 2);
    EXPECT_EQ(result_of(lines[1]), kNoAnswer);
  }
}

TEST_F(McpServer, ACancelledCallEndsItsWaitWithoutAReply) {
  // The app would hold the first two calls for ten seconds; the
  // cancellations that follow end their waits unanswered, and the next call
  // is answered. A deeply nested line is refused, not followed down.
  mcp_relay::App app(sock(), [](const json& q) -> std::optional<std::string> {
    if (q["args"]["query"] != "y") return std::nullopt;
    return R"({"ok":true,"text":"next"})" "\n";
  });
  const std::string deep =
      R"({"method":"notifications/cancelled","x":)" + std::string(400'000, '[') + std::string(400'000, ']') + "}\n";
  auto r = mcp_relay::run(call_line(1, "search_memory", {{"query", "lease"}}) + call_line(3, "search_memory", {{"query", "x"}}) +
                              deep + cancel_line(3) + cancel_line(1) + call_line(2, "search_memory", {{"query", "y"}}),
                          {}, 2);
  const auto lines = r.lines();
  ASSERT_EQ(lines.size(), 2u) << r.out.substr(0, 300);
  EXPECT_EQ(lines[0]["error"]["code"], -32700);
  EXPECT_EQ(lines[1]["id"], 2);
  EXPECT_EQ(result_of(lines[1]), Res("next", false));
  EXPECT_EQ(r.status, 0);
}

TEST_F(McpServer, EveryCallUsesItsOwnConnection) {
  auto app = std::make_unique<mcp_relay::App>(
      sock(), [](const json&) { return std::string(R"({"ok":true,"text":"one"})" "\n"); });
  // The app goes away after the first call and a new one answers the next.
  auto first = mcp_relay::run(call_line(1, "read_memory", json::object()), {}, 1);
  app.reset();
  fs::remove(sock());
  mcp_relay::App again(sock(), [](const json&) { return std::string(R"({"ok":true,"text":"two"})" "\n"); });
  auto second =
      mcp_relay::run(call_line(1, "read_memory", json::object()) + call_line(2, "read_memory", json::object()), {}, 2);
  EXPECT_EQ(result_of(first.lines().at(0)).first, "one");
  EXPECT_EQ(result_of(second.lines().at(1)).first, "two");
  EXPECT_EQ(again.connections(), 2);
}

TEST_F(McpServer, FindsTheSocketWhereTheAppPutsIt) {
  // An AI tool that passes XDG_DATA_HOME on reaches the app's folder there.
  const std::string data = (home.root() / "elsewhere").string();
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  const fs::path app_sock = mcp_socket::socket_path();
  unsetenv("XDG_DATA_HOME");
  ASSERT_EQ(app_sock, fs::path(data) / "Quillet/mcp.sock");
  mcp_relay::App app(app_sock, [](const json&) { return std::string(R"({"ok":true,"text":"here"})" "\n"); });
  auto r = mcp_relay::run(call_line(1, "read_memory", json::object()), {"XDG_DATA_HOME=" + data}, 1);
  EXPECT_EQ(result_of(r.lines().at(0)), Res("here", false));
}

TEST_F(McpServer, AWaitingCallHoldsUpNothing) {
  // The app takes the call and never answers. Meanwhile the handshake, the
  // list, pings and every odd line are answered at once, 50 MB of line feeds
  // pass without growing the process, and closing the input ends it at once.
  // On a loaded machine the waiting call can reach its time-out while all
  // that passes: its sentence then comes between the other replies and is
  // passed over, since what counts is that nothing waited on it.
  mcp_relay::App app(sock(), [](const json&) { return std::nullopt; });
  mcp_relay::Session s;
  bool call_timed_out = false;
  auto next = [&]() -> std::optional<std::string> {
    for (;;) {
      auto l = s.line();
      if (!l || call_timed_out) return l;
      const json j = json::parse(*l, nullptr, false);
      const bool the_call = j.is_object() && j.value("id", json()) == 1 && j.contains("result") &&
                            j["result"].is_object() && j["result"].value("isError", false);
      if (!the_call) return l;
      call_timed_out = true;
    }
  };
  ASSERT_TRUE(s.send(call_line(1, "search_memory", {{"query", "lease"}})));
  ASSERT_TRUE(s.send(init_line({{"clientInfo", {{"name", "cursor"}}}})));
  const json init = json::parse(next().value());
  EXPECT_EQ(init["id"], 0);
  EXPECT_EQ(init["result"]["serverInfo"]["name"], "quillet");
  ASSERT_TRUE(s.send(list_line(2)));
  EXPECT_EQ(json::parse(next().value())["result"]["tools"].size(), 13u);

  const std::string too_long = R"(,"error":{"code":-32600,"message":"the message is longer than 1 MiB"}})";
  const std::string big(2u << 20, 'a');
  struct Case {
    const char* what;
    std::string line;
    std::string reply;
  } cases[] = {
      {"ping", R"({"jsonrpc":"2.0","id":"p","method":"ping"})", R"({"jsonrpc":"2.0","id":"p","result":{}})"},
      {"no method", R"({"foo":1})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the message is not a request: it has no method"}})"},
      {"a response", R"({"jsonrpc":"2.0","id":1,"result":{}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"the message is not a request: it has no method"}})"},
      {"30-digit id", R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"result":{}})"},
      {"2 MiB request, id first", R"({"jsonrpc":"2.0","id":"big","method":"tools/call","params":{"name":"search_memory","arguments":{"query":")" + big + R"("}}})",
       R"({"jsonrpc":"2.0","id":"big")" + too_long},
      // As the SDK writes a request: its id comes last.
      {"2 MiB request, id last", R"({"method":"tools/call","params":{"name":"search_memory","arguments":{"query":")" + big + R"("}},"jsonrpc":"2.0","id":7})",
       R"({"jsonrpc":"2.0","id":7)" + too_long},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(s.send(c.line + "\n")) << c.what;
    EXPECT_EQ(next(), c.reply) << c.what;
  }

  const std::string feeds(1u << 20, '\n');
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(s.send(feeds));
  ASSERT_TRUE(s.send(R"({"jsonrpc":"2.0","id":"after","method":"ping"})" "\n"));
  EXPECT_EQ(next(), R"({"jsonrpc":"2.0","id":"after","result":{}})") << "the line feeds were all read";
  const long peak = s.peak_rss_kib();
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 50 * 1024) << "kiB resident after 50 MB of line feeds";

  s.close_input();
  EXPECT_EQ(next(), std::nullopt) << "the input closed, nothing more is said";
  EXPECT_EQ(s.wait(), 0);
  const auto tools = of_method(app.requests(), "tool");
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0]["name"], "search_memory");

  // A call still waiting when the input closes is abandoned, not answered
  // (unless a stalled machine let its time-out pass before the close).
  mcp_relay::Session quick;
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(quick.send(call_line(1, "search_memory", {{"query", "lease"}})));
  ASSERT_TRUE(quick.send(init_line({{"clientInfo", {{"name", "cursor"}}}})));
  EXPECT_EQ(json::parse(quick.line().value())["id"], 0);
  quick.close_input();
  const bool still_waiting = std::chrono::steady_clock::now() - sent < std::chrono::seconds(4);
  const auto after_close = quick.line();
  if (still_waiting) { EXPECT_EQ(after_close, std::nullopt) << "the waiting call is abandoned, not answered"; }
  EXPECT_EQ(quick.wait(), 0);
}

// The number of calls that run side by side.
constexpr int kCallThreads = 8;

TEST_F(McpServer, CallsRunSideBySideAndTheirTimeCountsFromTheirStart) {
  // The app holds every query but "quick". The quick call sent last is
  // answered first; the held ones each get the sentence at their time-out.
  // Past the call threads, calls wait in a bounded queue; past that,
  // reading waits until a call thread takes a call: the call beyond is not
  // refused, and it and the ping behind it are read once a thread frees. A
  // queued call gets its whole time once it starts: the app hears of it.
  mcp_relay::App app(sock(), [](const json& q) -> std::optional<std::string> {
    if (q["args"]["query"] == "quick") return R"({"ok":true,"text":"quick"})" "\n";
    return std::nullopt;
  });
  mcp_relay::Session s({"QUILLET_MCP_TIMEOUT_MS=2000"});
  ASSERT_TRUE(s.send(call_line(1, "search_memory", {{"query", "held"}})));
  ASSERT_TRUE(s.send(call_line(2, "search_memory", {{"query", "quick"}})));
  const json first = json::parse(s.line().value());
  EXPECT_EQ(first["id"], 2) << "the quick call waited behind the held one";
  EXPECT_EQ(result_of(first), Res("quick", false));
  EXPECT_EQ(result_of(json::parse(s.line().value())), kNoAnswer);

  // Eight held calls fill the call threads (all eight reach the app before
  // more are sent), four of almost 1 MiB fill the queue, and the fifth
  // does not fit.
  for (int id = 10; id < 10 + kCallThreads; ++id)
    ASSERT_TRUE(s.send(call_line(id, "search_memory", {{"query", "held"}})));
  ASSERT_EQ(of_method(app.requests(10, std::chrono::seconds(30)), "tool").size(), 10u);
  const std::string big(1'000'000, 'q');
  for (int id = 20; id < 25; ++id) ASSERT_TRUE(s.send(call_line(id, "search_memory", {{"query", big}})));
  ASSERT_TRUE(s.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})" "\n"));
  std::vector<json> lines;
  for (int i = 0; i < 14; ++i) lines.push_back(json::parse(s.line().value()));
  EXPECT_NE(lines[0]["id"], "p") << "the ping behind the full queue was read before a call thread freed";
  auto answers = by_id(lines);
  EXPECT_EQ(answers.at("p")["result"], json::object());
  for (int id : {10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23, 24})
    EXPECT_EQ(result_of(answers.at(id)), kNoAnswer) << id;
  EXPECT_EQ(of_method(app.requests(15, std::chrono::seconds(30)), "tool").size(), 15u)
      << "the queued calls started once the threads were free, and reached the app";
}

TEST_F(McpServer, PipelinedCallsAreAllAnsweredInTheOrderSent) {
  // An app that takes longer over each call than the client takes to send
  // the next: a thousand calls sent at once wait longer than one call's
  // time-out before the last is taken, and each is still answered by the
  // app, once. Calls are taken in the order sent: an answer comes after
  // those of every earlier call but the few that ran beside it.
  mcp_relay::App app(sock(), [](const json& q) -> std::optional<std::string> {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return json{{"ok", true}, {"text", q["args"]["query"]}}.dump() + "\n";
  });
  std::string pipelined;
  for (int id = 0; id < 1000; ++id) pipelined += call_line(id, "search_memory", {{"query", std::to_string(id)}});
  const auto r = mcp_relay::run(pipelined, {"QUILLET_MCP_TIMEOUT_MS=2000"}, 1000);
  const auto lines = r.lines();
  ASSERT_EQ(lines.size(), 1000u) << r.out.substr(0, 500);
  for (const auto& l : lines)
    EXPECT_EQ(result_of(l), Res(std::to_string(l.at("id").get<int>()), false)) << l.dump();
  const auto overtaken = mcp_relay::most_overtaken(lines, 1000);
  ASSERT_TRUE(overtaken) << "each call is answered once";
  EXPECT_LT(*overtaken, static_cast<size_t>(kCallThreads)) << "a call was taken before an earlier one";
  EXPECT_EQ(of_method(app.requests(), "tool").size(), 1000u);
}

TEST_F(McpServer, AFloodOfCallsStaysInThePipe) {
  // The app holds every call. A client sends tiny calls for as long as the
  // program takes them: it stops taking them at its bounded read-ahead, so
  // its size stays small and no call is refused; closing the input still
  // ends it at once, the calls it holds abandoned.
  mcp_relay::App app(sock(), [](const json&) -> std::optional<std::string> { return std::nullopt; });
  mcp_relay::Session s;
  std::string chunk;
  for (int id = 0; id < 1000; ++id) chunk += call_line(id, "list_tasks", json::object());
  const size_t taken = s.send_until_full(chunk, 32u << 20);
  EXPECT_LT(taken, 16u << 20) << "bytes of calls taken while the app answers none";
  const long peak = s.peak_rss_kib();
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 50 * 1024) << "kiB resident with the read-ahead full";
  s.close_input();
  // Only calls that reached their time-out before the close are answered;
  // the program then ends rather than working through what it holds.
  int after = 0;
  while (auto line = s.line()) {
    EXPECT_EQ(result_of(json::parse(*line)), kNoAnswer) << *line;
    ASSERT_LT(++after, 3 * kCallThreads) << "the program works on for a client that has gone";
  }
  EXPECT_EQ(s.wait(), 0);
}

}  // namespace
