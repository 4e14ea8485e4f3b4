// Memory sharing end to end: the real program headless, vellory-mcp started
// by the official MCP SDK client (tests/node/mcp_session.mjs), the sharing
// switch and export policy changed between calls of one session, and a
// stopped app that holds up neither the handshake nor a ping.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/desktop_entries.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;

// node and the SDK, or why the test cannot run.
std::optional<fs::path> sdk_node() {
  auto node = desktop_entries::find_on_path("node");
  if (!node) ADD_FAILURE() << "node is installed by scripts/deps.sh";
  if (!fs::exists(fs::path(QUILLET_TESTS_DIR) / "node/node_modules/@modelcontextprotocol/sdk")) {
    ADD_FAILURE() << "scripts/test.sh runs npm ci";
    return std::nullopt;
  }
  return node;
}

// The headless app with memory sharing on, and its page port and token.
struct SharingApp {
  explicit SharingApp(testsupport::LoopbackServer& backend) : app({"--headless"}, backend_env(backend)) {
    port = static_cast<uint16_t>(std::stoi(app.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    app.wait_for(R"(\+\d+ ms setup ends)");
    std::getline(std::ifstream(app_home() / ".local/share/Quillet/headless.token"), token);
    invoke("set_mcp_enabled", R"({"enabled": true})");
  }
  static fs::path app_home() { return fs::path(std::getenv("HOME")); }
  std::string invoke(const std::string& command, const std::string& body) {
    Response r = request(port, http::verb::post, "/invoke/" + command,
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
    const std::string text = "The launch moved to Thursday, said Dana";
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
  const json out = json::parse(session.wait_for(R"((\{"calls":.*)\n)"));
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
  EXPECT_EQ(text(2), "search_memory needs a query.");
  EXPECT_FALSE(error(2));
  EXPECT_EQ(json::parse(text(3))["export_policy"], "minimal");
  EXPECT_TRUE(error(4));
  EXPECT_EQ(text(4).rfind("could not reach Quillet (", 0), 0u) << text(4);
  EXPECT_FALSE(error(5)) << "sharing back on: the same vellory-mcp works again";
  EXPECT_EQ(json::parse(text(5))["items"].size(), 1u);
  EXPECT_TRUE(error(6)) << "the stopped app did not answer";
  EXPECT_EQ(text(6).rfind("could not reach Quillet (Connection timed out). ", 0), 0u) << text(6);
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
  const json out = json::parse(session.wait_for(R"((\{"calls":.*)\n)"));
  EXPECT_EQ(session.wait(), 0) << session.output();
  ASSERT_EQ(kill(shared.app.pid(), SIGCONT), 0);

  EXPECT_EQ(out["tools"].size(), 13u);
  EXPECT_EQ(out["order"], json({"ping", "call"})) << "the ping is answered while the call waits";
  ASSERT_EQ(out["calls"].size(), 1u);
  const json& call = out["calls"][0];
  EXPECT_TRUE(call.value("isError", false));
  EXPECT_EQ(call["content"][0]["text"],
            "could not reach Quillet (Connection timed out). Open the Quillet app; in Settings > Connections, connect "
            "this app (or turn on \"Let other AI tools on this computer read the memory\").");
  EXPECT_EQ(out["ping"], json::object());
  EXPECT_EQ(shared.app.stop(SIGTERM), 0) << shared.app.output();
}

}  // namespace
