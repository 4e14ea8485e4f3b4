// The world view against the real program: a correction over the loopback
// transport leaves exactly one "user_correction" version, and the page in
// headless Chromium (tests/node/drive_world.mjs), by keyboard alone,
// corrects a thing and reads the correction back after a reload, digests
// conversations again, draws the graph, shows Settings' looked-away moments
// and resumes; names holding markup show as text, light and dark.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/db_cell.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"

namespace {

using testapp::Child;
using testapp::one;

const std::string kMarkup = "<img src=x onerror=alert(1)>";

void seed(const storage::Storage& db) {
  using testapp::exec_sql;
  exec_sql(db, "INSERT INTO world_entities (name, kind, summary, updated_at) VALUES "
           "('Acme Corp', 'org', 'a supplier', 1734600000000), ('" + kMarkup + "', 'thing', 'odd', 1734600000001)");
  exec_sql(db, "INSERT INTO workstreams (id, title, summary, first_seen_at, last_seen_at, minutes) VALUES "
           "('w1', 'Q3 launch', 'getting the launch out', 1734600000000, 1734600000000, 90)");
  exec_sql(db, "INSERT INTO conversations (id, app_name, thread_key, title, message_count, created_at, updated_at, "
           "last_message_at) VALUES ('c1', 'Slack', 'k1', 'Mira', 1, 1, 1, 1)");
  exec_sql(db, "INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc) VALUES "
               "('c1', 'Mira', 'incoming', 'see you at the launch', 'h1', 1)");
  exec_sql(db, "INSERT INTO blind_events (trigger_type, detail, created_at) VALUES ('protected_app', '" + kMarkup +
               "', 1734600000000)");
}

TEST(WorldProgram, ACorrectionLeavesOneUserCorrectionVersion) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testapp::past_first_run();
  seed(storage::Storage::open());
  Child app({"--headless"});
  testapp::PageDriver page(home, app);
  const auto port = static_cast<uint16_t>(std::stoi(page.base.substr(page.base.rfind(':') + 1)));
  const std::string& token = page.token;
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
  ASSERT_TRUE(std::filesystem::exists(testapp::kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  testsupport::TempHome home;
  testapp::past_first_run();
  seed(storage::Storage::open());
  Child app({"--headless"});
  testapp::PageDriver page(home, app);
  const nlohmann::json seen = page.run_driver("drive_world.mjs");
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
  // Resume says what the guard then is: off stays off where windows cannot
  // be read, and is never reported as watching.
  if (seen["guardAfterResume"] == "active")
    EXPECT_EQ(seen["resumed"], "Nimbo is watching again.");
  else
    EXPECT_EQ(seen["resumed"], "Nimbo is off: it cannot read the windows of this desktop.") << seen.dump(2);
  EXPECT_NE(seen["light"], seen["dark"]);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();

  auto db = storage::Storage::open();
  EXPECT_EQ(one(db, "SELECT summary || '|' || status FROM world_entities WHERE kind = 'org'"),
            "our main supplier|invoice paid");
  EXPECT_EQ(one(db, "SELECT count(*) FROM jobs WHERE kind = 'world_digest'"), "1");
}

}  // namespace
