// Connectors through the real program: headless, a connector added over the
// command transport against the official MCP SDK server behind OAuth, then
// connected with $BROWSER set to a test browser that follows the sign-in's
// redirects. The secrets end up in the keyring only: not in the database,
// not in the program's output.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/db_lock.h"
#include "platform/child_process.h"
#include "tests/support/find_on_path.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/db_cell.h"

namespace {

using namespace testapp;
using nlohmann::json;

TEST(ConnectorsProgram, AddConnectSignInAndKeepTheTokenInTheKeyring) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  const fs::path node_dir = fs::path(QUILLET_TESTS_DIR) / "node";
  auto node = testsupport::find_on_path("node");
  ASSERT_TRUE(node) << "node is installed by scripts/deps.sh";
  ASSERT_TRUE(fs::exists(node_dir / "node_modules/@modelcontextprotocol/sdk")) << "scripts/test.sh runs npm ci";

  testsupport::TempHome home;
  Child sdk({(node_dir / "connector_server.mjs").string(), "--auth"}, {}, *node);
  const std::string url = "http://127.0.0.1:" + sdk.wait_for(R"(\{"port":(\d+)\})") + "/mcp";

  const fs::path visited = home.root() / "browser.log";
  testsupport::LoopbackServer backend;
  std::vector<std::string> env = backend_env(backend);
  env.push_back("BROWSER=" + (node_dir / "test_browser.mjs").string());
  env.push_back("TEST_BROWSER_LOG=" + visited.string());
  Child app({"--headless"}, env);
  const auto port = static_cast<uint16_t>(std::stoi(app.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  app.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
  const auto invoke = [&](const std::string& command, const json& body) {
    Response r = request(port, http::verb::post, "/invoke/" + command,
                         {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, body.dump());
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  };

  json list = invoke("connector_add", {{"name", "Tracker"}, {"url", url}});
  ASSERT_TRUE(list.is_array() && list.size() == 1u) << list.dump();
  EXPECT_EQ(list[0]["connected"], false);
  const std::string id = list[0]["id"];

  list = invoke("connector_connect", {{"id", id}});
  ASSERT_TRUE(list.is_array() && list.size() == 1u) << list.dump() << app.output();
  EXPECT_EQ(list[0]["connected"], true);
  ASSERT_EQ(list[0]["tools"].size(), 2u);
  EXPECT_EQ(list[0]["tools"][0]["takes"], json({"limit", "query*"}));

  auto found = child_process::run("secret-tool", {"lookup", "service", "ai.quillet.desktop", "account", "connector-" + id});
  ASSERT_TRUE(found) << found.error();
  json secrets = json::parse(found->out, nullptr, false);
  ASSERT_TRUE(secrets.is_object()) << "the keyring item holds the sign-in";
  const std::string access = secrets.value("access", "");
  const std::string refresh = secrets.value("refresh", "");
  EXPECT_TRUE(access.starts_with("at-"));
  EXPECT_TRUE(refresh.starts_with("rt-"));

  // What the browser carried: the authorization address and the code.
  std::ifstream log(visited);
  std::vector<std::string> visits;
  for (std::string line; std::getline(log, line);) visits.push_back(line);
  ASSERT_GE(visits.size(), 2u);
  const std::string code = visits[1].substr(visits[1].find("code=") + 5, 36);
  const std::string state = visits[0].substr(visits[0].find("state=") + 6, 43);

  EXPECT_EQ(app.stop(), 0);
  const std::string out = app.output();
  for (const std::string& secret : {access, refresh, code, state})
    EXPECT_EQ(out.find(secret), std::string::npos) << "a secret reached the log:\n" << out;
  auto db = storage::Storage::open();
  EXPECT_FALSE(database_holds(db, access));
  EXPECT_FALSE(database_holds(db, refresh));
  EXPECT_TRUE(database_holds(db, id)) << "the scan reads the connector list";
  (void)child_process::run("secret-tool", {"clear", "service", "ai.quillet.desktop", "account", "connector-" + id});
}

}  // namespace
