// The connector commands against real peers: the official MCP SDK server
// (JSON and event-stream answers, bearer auth with its own OAuth server
// that checks PKCE), and loopback servers for the address checks.
#include <gtest/gtest.h>

#include <future>

#include "connectors/client.h"
#include "connectors/sign_in.h"
#include "agents/connector_tool.h"
#include "commands/connectors.h"
#include "platform/keychain.h"
#include "tests/support/find_on_path.h"
#include "platform/url_opener.h"
#include "tests/app/child.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/connector_peer.h"

namespace {

using command_test::json;
namespace fs = std::filesystem;

// The SDK's server, started from tests/node.
class SdkServer {
 public:
  explicit SdkServer(std::vector<std::string> flags) {
    const fs::path node_dir = fs::path(QUILLET_TESTS_DIR) / "node";
    auto node = testsupport::find_on_path("node");
    if (!node || !fs::exists(node_dir / "node_modules/@modelcontextprotocol/sdk")) return;
    flags.insert(flags.begin(), (node_dir / "connector_server.mjs").string());
    child_ = std::make_unique<testapp::Child>(flags, std::vector<std::string>{}, *node);
    url_ = "http://127.0.0.1:" + child_->wait_for(R"(\{"port":(\d+)\})") + "/mcp";
  }
  ~SdkServer() {
    if (child_) child_->stop(SIGKILL);
  }
  bool ready() const { return child_ != nullptr; }
  const std::string& url() const { return url_; }
  std::string output_with(const std::string& text, size_t times = 1) { return child_->wait_for_text(text, times); }

 private:
  std::unique_ptr<testapp::Child> child_;
  std::string url_;
};

#define NEED_SDK(server)                                                                \
  if (!(server).ready()) GTEST_FAIL() << "node and tests/node/node_modules are needed (scripts/test.sh)"

TEST(ConnectorSdk, ListsAndCallsToolsOverJsonAndEventStreams) {
  for (const char* mode : {"--json", "--sse"}) {
    SCOPED_TRACE(mode);
    SdkServer server({mode});
    NEED_SDK(server);
    const connectors::Connector c{"sdk-" + std::string(mode + 2), "Tracker", server.url(), true, {}, {}, ""};
    auto tools = connectors::list_tools(connectors::client(), c);
    ASSERT_TRUE(tools) << tools.error().text;
    ASSERT_EQ(tools->size(), 2u);
    const auto& search = (*tools)[0];
    EXPECT_EQ(search.name, "search_issues");
    EXPECT_EQ(search.title, "Search issues");
    EXPECT_EQ(search.about, "Finds issues by text");
    EXPECT_EQ(search.takes, (std::vector<std::string>{"limit", "query*"}));
    EXPECT_TRUE(search.read_only);
    EXPECT_EQ((*tools)[1].title, "File an issue");
    EXPECT_EQ((*tools)[1].takes, std::vector<std::string>{"title*"});
    EXPECT_FALSE((*tools)[1].read_only);

    auto out = connectors::call_tool(c, "search_issues", {{"query", "lease"}, {"limit", 3}});
    ASSERT_TRUE(std::holds_alternative<std::string>(out));
    EXPECT_EQ(std::get<std::string>(out), "found 3 for lease");
    auto bad = connectors::call_tool(c, "search_issues", {{"limit", "x"}});
    ASSERT_TRUE(std::holds_alternative<std::string>(bad));
    // The SDK refuses arguments that do not fit the schema, as a tool error
    // or a request error; either way the model is told, not the user.
    const std::string said = std::get<std::string>(bad);
    EXPECT_TRUE(said.starts_with("The service said this did not work: ") ||
                said.starts_with("Tracker could not do that: "))
        << said;

    // Every request after initialize carries the session the server gave.
    const std::string log = server.output_with("{\"seen\"", 9);
    size_t initializes = 0, with_session = 0, without = 0;
    for (size_t at = log.find("{\"seen\""); at != std::string::npos; at = log.find("{\"seen\"", at + 1)) {
      json seen = json::parse(log.substr(at, log.find('\n', at) - at))["seen"];
      if (seen["method"] == "initialize") ++initializes;
      (seen["session"].is_null() ? without : with_session) += 1;
    }
    EXPECT_EQ(initializes, 3u);
    EXPECT_EQ(without, 3u);
    EXPECT_EQ(with_session, 6u);  // each initialized notification, the listing and both calls
  }
}

// The test browser: visits the address and follows the authorization
// server's redirects back to the listener, as a person's browser would.
std::future<void> browse(std::string url) {
  return std::async(std::launch::async, [url] {
    std::string at = url;
    for (int hop = 0; hop < 5 && !at.empty(); ++hop) {
      http::Request r;
      r.url = at;
      auto res = http::send(r);
      if (!res) return;
      auto location = res->header("location");
      at = location ? connectors::join_url(at, *location) : "";
    }
  });
}

struct Commands : command_test::CommandFixture {
  Commands() {
    commands::register_connectors(reg);
    record("connectors-changed");
    url_opener::set_opener([this](const std::string& url) -> Result<void> {
      if (before_browsing) before_browsing();
      std::lock_guard lock(mu);
      opened.push_back(url);
      browser.push_back(browse(url));
      return {};
    });
  }
  ~Commands() override {
    url_opener::set_opener(nullptr);
    for (auto& f : browser) f.wait();
    for (auto& c : connectors::list(*db)) (void)keychain::delete_item("connector-" + c.id);
  }
  size_t opened_count() {
    std::lock_guard lock(mu);
    return opened.size();
  }
  std::function<void()> before_browsing;  // runs while the sign-in waits
  std::mutex mu;
  std::vector<std::string> opened;
  std::vector<std::future<void>> browser;
};

TEST_F(Commands, AddingChecksTheAddress) {
  connector_test::Peer peer;
  testsupport::LoopbackServer nothing;
  nothing.set_fallback(testsupport::Reply::with(404, ""));
  const json first = ok("connector_add", json{{"name", "  Tracker  "}, {"url", " " + peer.url() + " "}}.dump());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["name"], "Tracker");
  EXPECT_EQ(first[0]["url"], peer.url());
  EXPECT_EQ(first[0]["connected"], true) << "listed freely, no authorization server named";
  EXPECT_EQ(first[0]["tools"][0]["name"], "search");
  EXPECT_EQ(first[0]["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(emitted("connectors-changed").size(), 1u);

  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"name", "  "}, {"url", "https://a.example/mcp"}}, "Give the connector a name."},
      {{{"name", "A"}, {"url", "mcp.example.com/x"}},
       "That is not a web address. Paste the remote MCP server URL the service gives."},
      {{{"name", "A"}, {"url", "http://mcp.example.com/mcp"}}, "The address must be a secure one (it starts with https)."},
      {{{"name", "A"}, {"url", "http://10.0.0.1/mcp"}}, "The address must be a secure one (it starts with https)."},
      {{{"name", "A"}, {"url", "ftp://127.0.0.1/mcp"}}, "The address must be a secure one (it starts with https)."},
      {{{"name", "Again"}, {"url", peer.url()}}, "Tracker is already in your connectors."},
      {{{"name", "A"}, {"url", nothing.base_url() + "/mcp"}},
       "That address did not answer as a connector. Check the remote MCP server URL."},
      {{{"name", "A"}, {"url", "http://localhost:1/mcp"}},
       "That address did not answer as a connector. Check the remote MCP server URL."},
  };
  for (const auto& c : cases) EXPECT_EQ(rejected("connector_add", c.args.dump()), c.error) << c.args.dump();
  EXPECT_EQ(connectors::list(*db).size(), 1u);
  EXPECT_EQ(emitted("connectors-changed").size(), 1u);

  // Offered by the assistant: a known address is connected again, not
  // added twice; a new one must be a secure address on the internet.
  const json offered = ok("connector_connect_offered", json{{"name", "Other"}, {"url", peer.url()}}.dump());
  EXPECT_EQ(offered["id"], first[0]["id"]);
  EXPECT_EQ(offered["name"], "Tracker");
  EXPECT_EQ(connectors::list(*db).size(), 1u);
  for (const char* url : {"http://127.0.0.1:9/mcp", "https://localhost/mcp", "https://192.168.1.4/mcp",
                          "https://[fe80::1]/mcp", "https://169.254.169.254/latest", "https://[::ffff:10.0.0.1]/x",
                          "https://mcp.localhost/x"})
    EXPECT_EQ(rejected("connector_connect_offered", json{{"name", "X"}, {"url", url}}.dump()),
              "Nimbo can only connect a secure address on the internet. Add this one under Connectors.")
        << url;
  EXPECT_EQ(rejected("connector_connect", R"({"id":"gone"})"), "That connector isn't here any more.");
}

TEST_F(Commands, SignsInWithTheSdkServerAndKeepsPermissions) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  SdkServer server({"--auth"});
  NEED_SDK(server);
  // Listing needs a sign-in: kept, not connected, no tools.
  json l = ok("connector_add", json{{"name", "Tracker"}, {"url", server.url()}}.dump());
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0]["connected"], false);
  EXPECT_EQ(l[0]["tools"], json::array());
  const std::string id = l[0]["id"];
  EXPECT_EQ(opened_count(), 0u);

  // A permission set while the browser is open survives the connect.
  // (As the page would once the tools are known; the record has none yet.)
  before_browsing = [this, id] {
    connectors::update(*db, id, [](connectors::Connector& c) { c.perms["create_issue"] = "never"; });
  };
  l = ok("connector_connect", json{{"id", id}}.dump());
  ASSERT_EQ(opened_count(), 1u);
  EXPECT_TRUE(opened[0].starts_with(server.url().substr(0, server.url().size() - 4) + "/authorize?")) << opened[0];
  EXPECT_EQ(l[0]["connected"], true);
  ASSERT_EQ(l[0]["tools"].size(), 2u);
  EXPECT_EQ(l[0]["perms"], json({{"create_issue", "never"}}));
  auto s = connectors::secrets(id);
  EXPECT_TRUE(s.access.starts_with("at-"));
  EXPECT_TRUE(s.refresh.starts_with("rt-"));
  EXPECT_FALSE(s.client_id.empty());
  EXPECT_NO_THROW(server.output_with(R"({"issued":{"resource":")" + server.url() + "\"}}"));

  // The stored token still works: no browser this time.
  l = ok("connector_connect", json{{"id", id}}.dump());
  EXPECT_EQ(opened_count(), 1u);
  EXPECT_EQ(connectors::run_tool(*db, {{"connector", "tracker"}, {"tool", "search_issues"}, {"args", {{"query", "q"}}}}),
            "found 10 for q");
  EXPECT_EQ(connectors::run_tool(*db, {{"connector", "tracker"}, {"tool", "create_issue"}, {"approved", true}}),
            "The person turned File an issue off for Tracker. Do not use it; say so if it matters.");
}

TEST_F(Commands, AConnectorRemovedDuringTheSignInIsNotWrittenBack) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  SdkServer server({"--auth"});
  NEED_SDK(server);
  json l = ok("connector_add", json{{"name", "Tracker"}, {"url", server.url()}}.dump());
  const std::string id = l[0]["id"];
  before_browsing = [this, id] { (void)connectors::remove(app, id); };
  EXPECT_EQ(rejected("connector_connect", json{{"id", id}}.dump()), "That connector isn't here any more.");
  EXPECT_TRUE(connectors::list(*db).empty());
  EXPECT_FALSE(keychain::get_item("connector-" + id)) << "the secrets just saved are gone too";
}

}  // namespace
