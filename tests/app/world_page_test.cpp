// The world view against the real program: a correction over the loopback
// transport leaves exactly one "user_correction" version, and the page in
// headless Chromium (tests/node/drive_world.mjs), by keyboard alone,
// corrects a thing and reads the correction back after a reload, digests
// conversations again, draws the graph, shows Settings' looked-away moments
// and resumes; names holding markup show as text, light and dark.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "core/db_lock.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/db_cell.h"
#include "tests/app/xvfb.h"

namespace {

using testapp::Child;
using testapp::one;

const std::string kNodeDir = std::string(QUILLET_TESTS_DIR) + "/node";
const std::string kMarkup = "<img src=x onerror=alert(1)>";

void exec(const storage::Storage& db, const std::string& sql) {
  auto guard = db_lock::lock(db.db());
  char* err = nullptr;
  const int rc = sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, &err);
  std::string message = err ? err : "";
  sqlite3_free(err);
  ASSERT_EQ(rc, SQLITE_OK) << message << " in: " << sql;
}

void seed(const storage::Storage& db) {
  exec(db, "INSERT INTO world_entities (name, kind, summary, updated_at) VALUES "
           "('Acme Corp', 'org', 'a supplier', 1734600000000), ('" + kMarkup + "', 'thing', 'odd', 1734600000001)");
  exec(db, "INSERT INTO workstreams (id, title, summary, first_seen_at, last_seen_at, minutes) VALUES "
           "('w1', 'Q3 launch', 'getting the launch out', 1734600000000, 1734600000000, 90)");
  exec(db, "INSERT INTO conversations (id, app_name, thread_key, title, message_count, created_at, updated_at, "
           "last_message_at) VALUES ('c1', 'Slack', 'k1', 'Mira', 1, 1, 1, 1)");
  exec(db, "INSERT INTO blind_events (trigger_type, detail, created_at) VALUES ('protected_app', '" + kMarkup +
               "', 1734600000000)");
}

uint16_t started(Child& app) {
  const auto port = static_cast<uint16_t>(std::stoi(app.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  app.wait_for(R"(\+\d+ ms setup ends)");
  return port;
}

TEST(WorldProgram, ACorrectionLeavesOneUserCorrectionVersion) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testapp::past_first_run();
  seed(storage::Storage::open());
  Child app({"--headless"});
  const uint16_t port = started(app);
  const std::string token = testapp::token_of(home);
  auto r = testapp::invoke(port, token, "correct_world_entity",
                           {{"name", "acme corp"}, {"kind", "org"}, {"summary", " our main supplier "}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "true");
  r = testapp::invoke(port, token, "world_entity_history", {{"name", "Acme Corp"}, {"kind", "org"}});
  EXPECT_EQ(r.status, 200) << r.body;
  auto history = nlohmann::json::parse(r.body, nullptr, false);
  ASSERT_TRUE(history.is_array() && history.size() == 1) << r.body;
  EXPECT_EQ(history[0]["summary"], "a supplier");
  EXPECT_EQ(history[0]["reason"], "user_correction");
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();

  auto db = storage::Storage::open();
  EXPECT_EQ(one(db, "SELECT count(*) FROM world_entity_versions WHERE reason = 'user_correction'"), "1");
  EXPECT_EQ(one(db, "SELECT summary FROM world_entities WHERE kind = 'org'"), "our main supplier");
}

TEST(WorldPage, CorrectByKeyboardAndSeeItAfterReload) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!testapp::have("chromium") || !testapp::have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(std::filesystem::exists(kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  testsupport::TempHome home;
  testapp::past_first_run();
  seed(storage::Storage::open());
  Child app({"--headless"});
  const std::string base = "http://127.0.0.1:" + std::to_string(started(app));
  const std::string token = testapp::token_of(home);
  auto [status, out] = testapp::shell_output("cd '" + kNodeDir + "' && timeout 240 node drive_world.mjs '" + base +
                                             "' '" + token + "'");
  ASSERT_EQ(status, 0) << out;
  nlohmann::json seen;
  try {
    seen = nlohmann::json::parse(out.substr(out.find("{\"problems\"")));
  } catch (const std::exception&) {
    FAIL() << out;
  }
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << seen.dump(2);
  EXPECT_EQ(seen["names"], (nlohmann::json{kMarkup, "Acme Corp"}));
  EXPECT_EQ(seen["images"], 0);
  EXPECT_EQ(seen["streams"], nlohmann::json{"Q3 launch"});
  EXPECT_EQ(seen["streamName"], "Q3 launch");
  EXPECT_EQ(seen["statusFocused"], true);
  EXPECT_EQ(seen["saveFocused"], true);
  EXPECT_EQ(seen["summaryAfterReload"], "our main supplier");
  EXPECT_EQ(seen["statusAfterReload"], "invoice paid");
  EXPECT_EQ(seen["versions"], nlohmann::json{"a supplier"});
  EXPECT_NE(seen["versionMeta"].get<std::string>().find("your correction"), std::string::npos) << seen.dump(2);
  EXPECT_EQ(seen["relearn"], "1 conversation will be digested again.");
  EXPECT_GE(seen["graphNodes"].get<int>(), 1);
  EXPECT_EQ(seen["graphCircles"], seen["graphNodes"]);
  ASSERT_EQ(seen["lookedAway"].size(), 1u) << seen.dump(2);
  EXPECT_EQ(seen["lookedAway"][0].get<std::string>().rfind("A protected app was in front: " + kMarkup, 0), 0u)
      << seen.dump(2);
  EXPECT_EQ(seen["lookedAwayImages"], 0);
  EXPECT_EQ(seen["resumed"], "Nimbo is watching again unless observation is off.");
  EXPECT_NE(seen["light"], seen["dark"]);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();

  auto db = storage::Storage::open();
  EXPECT_EQ(one(db, "SELECT summary || '|' || status FROM world_entities WHERE kind = 'org'"),
            "our main supplier|invoice paid");
  EXPECT_EQ(one(db, "SELECT count(*) FROM jobs WHERE kind = 'world_digest'"), "1");
}

}  // namespace
