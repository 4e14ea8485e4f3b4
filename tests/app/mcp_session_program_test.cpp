// Memory sharing end to end: the real program headless, vellory-mcp started
// by the official MCP SDK client (tests/node/mcp_session.mjs) or spoken to a
// line at a time, the sharing switch and export policy changed between
// calls of one session, a stopped app that holds up neither the handshake,
// a ping nor another call, queries far beyond any question, and a tool
// that only connects.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/mcp_socket_path.h"
#include "memory/vector_store.h"
#include "tests/support/find_on_path.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/connectors/mcp_relay.h"
#include "tests/support/loopback_models.h"

namespace {

using namespace testapp;
using nlohmann::json;

// node and the SDK, or why the test cannot run.
std::optional<fs::path> sdk_node() {
  auto node = testsupport::find_on_path("node");
  if (!node) ADD_FAILURE() << "node is installed by scripts/deps.sh";
  if (!fs::exists(fs::path(QUILLET_TESTS_DIR) / "node/node_modules/@modelcontextprotocol/sdk")) {
    ADD_FAILURE() << "scripts/test.sh runs npm ci";
    return std::nullopt;
  }
  return node;
}

// The headless app with memory sharing on, and its page port and token.
struct SharingApp {
  explicit SharingApp(testsupport::LoopbackServer& backend, std::vector<std::string> env = {})
      : app({"--headless"}, with_backend(backend, std::move(env))) {
    port = static_cast<uint16_t>(std::stoi(app.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    app.wait_for(R"(\+\d+ ms setup ends)");
    std::getline(std::ifstream(app_home() / ".local/share/Quillet/headless.token"), token);
    invoke("set_mcp_enabled", R"({"enabled": true})");
  }
  static fs::path app_home() { return fs::path(std::getenv("HOME")); }
  static std::vector<std::string> with_backend(testsupport::LoopbackServer& backend, std::vector<std::string> env) {
    for (auto& e : backend_env(backend)) env.push_back(e);
    return env;
  }
  std::string invoke(const std::string& command, const std::string& body) {
    Response r = request(port, testapp::http::verb::post, "/invoke/" + command,
                         {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, body);
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return r.body;
  }
  Child app;
  uint16_t port = 0;
  std::string token;
};

TEST(McpSessionProgram, AnSdkClientReadsTheMemoryUnderTheSharingSettings) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  const fs::path node_dir = fs::path(QUILLET_TESTS_DIR) / "node";
  auto node = sdk_node();
  if (!node) return;

  testsupport::TempHome home;
  int64_t event = 0;
  {
    auto db = storage::Storage::open();
    const char* loops[] = {"Call Dana back on +1 415 555 0130 about the lease",
                           "Send Omar the signed budget for the Lisbon trip",
                           "Book the dentist for Friday morning, phone 020 7946 0958"};
    for (int i = 0; i < 3; ++i) {
      storage::NewTask t;
      t.at = 1'700'000'000'000 + i;
      t.description = loops[i];
      t.source_app_name = "Messages";
      t.source_snippet = "s";
      t.confidence = "high";
      storage::insert_task_at(db, t);
    }
    const std::string text = "The launch moved to Thursday, said Dana. The staging password is hunter2";
    event = storage::insert_event(db, "Slack", std::nullopt, "launch", "ax", text, text,
                                  static_cast<int64_t>(text.size()), 0, 0, 0.5)
                .second;
  }
  // Claude Code's own state holds the entry, as after connecting it.
  testsupport::write_file(home.root() / ".claude.json",
                          R"({"mcpServers":{"quillet":{"args":[],"command":"vellory-mcp"}}})");

  const std::string ref = "event:" + std::to_string(event);
  const fs::path calls = home.root() / "calls.json";
  testsupport::write_file(
      calls, json::array({
                 {{"name", "list_tasks"}, {"arguments", {{"limit", 2}}}},
                 {{"name", "read_memory"}, {"arguments", {{"ref", ref}}}},
                 {{"name", "search_memory"}, {"arguments", json::object()}},
                 {{"pause", (home.root() / "minimal").string()}, {"name", "list_people"}},
                 {{"pause", (home.root() / "off").string()}, {"name", "read_memory"}, {"arguments", {{"ref", ref}}}},
                 {{"pause", (home.root() / "on").string()}, {"name", "list_tasks"}, {"arguments", {{"limit", 1}}}},
                 {{"pause", (home.root() / "stopped").string()}, {"name", "read_memory"}, {"arguments", {{"ref", ref}}}},
                 {{"pause", (home.root() / "resumed").string()}, {"name", "list_tasks"}, {"arguments", {{"limit", 1}}}},
             })
                 .dump());

  testsupport::LoopbackServer backend;
  SharingApp shared(backend);
  Child& app = shared.app;
  const auto invoke = [&](const std::string& command, const std::string& body) { return shared.invoke(command, body); };

  const fs::path relay = program().parent_path() / "vellory-mcp";
  // A short bridge time-out, so the call to the stopped app ends soon.
  Child session({(node_dir / "mcp_session.mjs").string(), relay.string(), calls.string()},
                {"QUILLET_MCP_TIMEOUT_MS=1500"}, *node);
  session.wait_for(R"(\{"paused":"[^"]*minimal"\})");
  invoke("set_export_policy", R"({"policy": "minimal"})");
  testsupport::write_file(home.root() / "minimal", "");
  session.wait_for(R"(\{"paused":"[^"]*off"\})");
  invoke("set_mcp_enabled", R"({"enabled": false})");
  testsupport::write_file(home.root() / "off", "");
  session.wait_for(R"(\{"paused":"[^"]*on"\})");
  invoke("set_mcp_enabled", R"({"enabled": true})");
  testsupport::write_file(home.root() / "on", "");
  session.wait_for(R"(\{"paused":"[^"]*stopped"\})");
  ASSERT_EQ(kill(app.pid(), SIGSTOP), 0);
  testsupport::write_file(home.root() / "stopped", "");
  session.wait_for(R"(\{"paused":"[^"]*resumed"\})");
  ASSERT_EQ(kill(app.pid(), SIGCONT), 0);
  testsupport::write_file(home.root() / "resumed", "");
  const json out = json::parse(session.wait_for_line(R"({"calls":)"));
  EXPECT_EQ(session.wait(), 0) << session.output();

  EXPECT_EQ(out["serverInfo"], json({{"name", "quillet"}, {"version", "0.1.0"}}));
  EXPECT_EQ(out["instructions"].get<std::string>().rfind("Quillet is the user's personal memory", 0), 0u);
  std::vector<std::string> names;
  for (const auto& t : out["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"search_memory", "read_memory", "lookup_person", "related_memories",
                                             "recent_activity", "recent_notes", "how_they_work", "calendar",
                                             "documents", "mail", "list_tasks", "list_people", "list_mail"}));
  const json& c = out["calls"];
  ASSERT_EQ(c.size(), 8u) << out.dump();
  const auto text = [&](size_t i) { return c[i]["content"][0]["text"].get<std::string>(); };
  const auto error = [&](size_t i) { return c[i].value("isError", false); };

  const json tasks = json::parse(text(0));
  EXPECT_EQ(tasks["export_policy"], "standard");
  ASSERT_EQ(tasks["items"].size(), 2u);
  EXPECT_EQ(tasks["items"][0]["description"], "Book the dentist for Friday morning, phone [number ending 58]")
      << "standard masks the number";
  EXPECT_FALSE(error(0));
  EXPECT_NE(text(1).find("Seen in Slack -- launch"), std::string::npos) << text(1);
  EXPECT_NE(text(1).find("The launch moved to Thursday, said Dana"), std::string::npos);
  EXPECT_EQ(text(1).find("hunter2"), std::string::npos) << "another AI tool gets no password: " << text(1);
  EXPECT_EQ(text(2), "search_memory needs a query.");
  EXPECT_TRUE(error(2)) << "a refusal reads as one";
  EXPECT_EQ(json::parse(text(3))["export_policy"], "minimal");
  EXPECT_TRUE(error(4));
  EXPECT_EQ(text(4).rfind("could not reach Quillet (", 0), 0u) << text(4);
  EXPECT_FALSE(error(5)) << "sharing back on: the same vellory-mcp works again";
  EXPECT_EQ(json::parse(text(5))["items"].size(), 1u);
  EXPECT_TRUE(error(6)) << "the stopped app did not answer";
  EXPECT_EQ(text(6), mcp_socket_path::kNotAnswering) << "a stopped app is not answering, not busy";
  EXPECT_FALSE(error(7)) << "after SIGCONT the next call works: " << text(7);
  EXPECT_EQ(json::parse(text(7))["items"].size(), 1u);
  EXPECT_EQ(out["ping"], json::object()) << "a ping is answered with an empty result";

  const json clients = json::parse(invoke("mcp_clients", "{}"))["clients"];
  ASSERT_EQ(clients.size(), 3u);
  EXPECT_EQ(clients[2]["id"], "claude_code");
  EXPECT_EQ(clients[2]["state"], "connected") << "the SDK client said it is claude-code";
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

TEST(McpSessionProgram, AStoppedAppHoldsUpNeitherTheHandshakeNorAPing) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  auto node = sdk_node();
  if (!node) return;
  testsupport::TempHome home;
  const fs::path calls = home.root() / "calls.json";
  testsupport::write_file(
      calls, json::array({{{"name", "search_memory"}, {"arguments", {{"query", "lease"}}}, {"with_ping", true}}}).dump());
  testsupport::LoopbackServer backend;
  SharingApp shared(backend);
  ASSERT_EQ(kill(shared.app.pid(), SIGSTOP), 0);
  // The SDK gives the handshake, the listing and the pings half the
  // bridge's time-out: waiting on the stopped app would fail them.
  Child session({(fs::path(QUILLET_TESTS_DIR) / "node/mcp_session.mjs").string(),
                 (program().parent_path() / "vellory-mcp").string(), calls.string()},
                {"QUILLET_MCP_TIMEOUT_MS=8000", "MCP_SESSION_TIMEOUT_MS=4000"}, *node);
  const json out = json::parse(session.wait_for_line(R"({"calls":)"));
  EXPECT_EQ(session.wait(), 0) << session.output();
  ASSERT_EQ(kill(shared.app.pid(), SIGCONT), 0);

  EXPECT_EQ(out["tools"].size(), 13u);
  EXPECT_EQ(out["order"], json({"ping", "call"})) << "the ping is answered while the call waits";
  ASSERT_EQ(out["calls"].size(), 1u);
  const json& call = out["calls"][0];
  EXPECT_TRUE(call.value("isError", false));
  EXPECT_EQ(call["content"][0]["text"], mcp_socket_path::kNotAnswering);
  EXPECT_EQ(out["ping"], json::object());
  EXPECT_EQ(shared.app.stop(SIGTERM), 0) << shared.app.output();
}

// JSON-RPC lines for vellory-mcp.
std::string rpc(const json& id, const std::string& method, const json& params) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}
std::string tool_call(const json& id, const std::string& name, const json& args) {
  return rpc(id, "tools/call", {{"name", name}, {"arguments", args}});
}
std::string initialize(const std::string& client) {
  return rpc(0, "initialize", {{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", client}, {"version", "1"}}}});
}
// The text and error flag of a tool result.
std::pair<std::string, bool> result_of(const json& response) {
  const json& r = response.at("result");
  return {r.at("content").at(0).at("text").get<std::string>(), r.at("isError").get<bool>()};
}
size_t thread_count(pid_t pid) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& t : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task")) ++n;
  return n;
}

// An app that took the connection but does not answer in time is told
// as not answering (it may be frozen), not as busy, and not as away.
const char* const kStoppedApp = mcp_socket_path::kNotAnswering;

TEST(McpSessionProgram, AStoppedAppIsReportedForEveryCallAndHoldsNothingElse) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testsupport::LoopbackServer backend;
  SharingApp shared(backend);
  ASSERT_EQ(kill(shared.app.pid(), SIGSTOP), 0);
  {
    // Two calls sent together each get the sentence, as errors; the ping
    // sent after them is answered first; the cancelled call never is.
    mcp_relay::Session s;
    ASSERT_TRUE(s.send(initialize("claude-code")));
    EXPECT_EQ(json::parse(s.line().value())["id"], 0);
    ASSERT_TRUE(s.send(tool_call(1, "search_memory", {{"query", "lease"}}) + tool_call(2, "list_tasks", json::object()) +
                       tool_call(3, "read_memory", {{"ref", "event:1"}})));
    ASSERT_TRUE(s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})" "\n"));
    ASSERT_TRUE(s.send(rpc("p", "ping", json::object())));
    EXPECT_EQ(json::parse(s.line().value()), json({{"jsonrpc", "2.0"}, {"id", "p"}, {"result", json::object()}}));
    std::map<json, json> answered;
    for (int i = 0; i < 2; ++i) {
      const json line = json::parse(s.line().value());
      answered[line["id"]] = line;
    }
    ASSERT_EQ(answered.size(), 2u);
    for (int id : {1, 2}) EXPECT_EQ(result_of(answered.at(id)), std::pair(std::string(kStoppedApp), true)) << id;
    s.close_input();
    EXPECT_EQ(s.line(), std::nullopt) << "the cancelled call is never answered";
    EXPECT_EQ(s.wait(), 0);
  }
  ASSERT_EQ(kill(shared.app.pid(), SIGCONT), 0);
  mcp_relay::Session after;
  ASSERT_TRUE(after.send(tool_call(1, "list_tasks", json::object())));
  EXPECT_FALSE(result_of(json::parse(after.line().value())).second) << "the app answers again";
  after.close_input();
  EXPECT_EQ(shared.app.stop(SIGTERM), 0) << shared.app.output();
}

TEST(McpSessionProgram, AToolThatOnlyConnectsShowsAsConnected) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testsupport::write_file(home.root() / ".claude.json",
                          R"({"mcpServers":{"quillet":{"args":[],"command":"vellory-mcp"}}})");
  testsupport::LoopbackServer backend;
  SharingApp shared(backend);
  const auto claude_code = [&] { return json::parse(shared.invoke("mcp_clients", "{}"))["clients"][2]; };
  EXPECT_EQ(claude_code()["state"], "added");
  {
    mcp_relay::Session s;
    ASSERT_TRUE(s.send(initialize("claude-code")));
    EXPECT_EQ(json::parse(s.line().value())["result"]["serverInfo"]["name"], "quillet");
    s.close_input();
    EXPECT_EQ(s.wait(), 0);
  }
  const json row = claude_code();
  EXPECT_EQ(row["state"], "connected") << row.dump();
  EXPECT_TRUE(row["seen_at"].is_number()) << row.dump();
  EXPECT_EQ(shared.app.stop(SIGTERM), 0) << shared.app.output();
}

TEST(McpSessionProgram, QueriesFarBeyondAQuestionCostTheAppABoundedAmount) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    const std::string text = "The lease for the flat on Elm Street is signed";
    storage::insert_event(db, "Mail", std::nullopt, "Lease", "ax", text, text, static_cast<int64_t>(text.size()), 0, 0,
                          0.5);
  }
  testsupport::LoopbackServer model{std::chrono::seconds(120)};
  model.route("/v1/embeddings", std::nullopt, testsupport::one_unit_vector(vector_store::kWidth));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  SharingApp shared(backend, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-bounds"});
  const pid_t pid = shared.app.pid();
  const size_t before = thread_count(pid);

  // A million-letter word, 10,000 different words after "lease", and an
  // ordinary question, from three tools at once.
  std::string words = "lease";
  for (int i = 0; i < 10'000; ++i)
    words += fmt::format(" k{}{}{}", char('a' + i % 26), char('a' + i / 26 % 26), char('a' + i / 676 % 26));
  struct Ask {
    std::string query;
    bool finds;        // the seeded event must be among the results (by its words)
    std::string note;  // what the answer says of the cut, "" for none
  } asks[] = {
      // Found or not by meaning alone: the embedding stand-in gives every
      // text one vector.
      {std::string(1'000'000, 'a'), false, "only its first 2000 characters were searched."},
      {words, true, "only its first 2000 characters were searched."},
      {"Where is the lease for the flat?", true, ""},
  };
  std::atomic<bool> done{false};
  std::atomic<size_t> most{before};
  std::thread sampler([&] {
    while (!done) {
      const size_t n = thread_count(pid);
      if (n > most) most = n;
      std::this_thread::sleep_for(2ms);
    }
  });
  std::vector<std::unique_ptr<mcp_relay::Session>> sessions;
  for (const auto& a : asks) {
    sessions.push_back(std::make_unique<mcp_relay::Session>());
    ASSERT_TRUE(sessions.back()->send(tool_call(1, "search_memory", {{"query", a.query}})));
  }
  for (size_t i = 0; i < std::size(asks); ++i) {
    auto line = sessions[i]->line();
    ASSERT_TRUE(line) << i;
    const auto [text, error] = result_of(json::parse(*line));
    EXPECT_FALSE(error) << i << ": " << text.substr(0, 300);
    if (asks[i].finds) { EXPECT_NE(text.find("ref: event:"), std::string::npos) << i << ": " << text.substr(0, 300); }
    if (asks[i].note.empty()) {
      EXPECT_EQ(text.find("were searched"), std::string::npos) << i << ": " << text.substr(0, 300);
    } else {
      EXPECT_NE(text.find(asks[i].note), std::string::npos) << i << ": " << text.substr(0, 300);
    }
    EXPECT_LT(text.size(), 40'000u) << "the answer quotes the query as searched, not as sent";
  }
  done = true;
  sampler.join();
  // The term searches share a small pool: a thread per word would be
  // thousands.
  EXPECT_LE(most.load(), before + 24) << "threads before: " << before;
  EXPECT_EQ(shared.app.stop(SIGTERM), 0) << shared.app.output();
}

}  // namespace
