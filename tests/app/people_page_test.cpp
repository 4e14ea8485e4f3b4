// The people page in headless Chromium against the real program
// (tests/node/drive_people.mjs), by keyboard alone: reached from the main
// window's rail, a fact confirmed, a person forgotten after the preview and
// gone from the list, a name holding markup shown as text, light and dark.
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

// A person the user chats with one to one, with one fact seen once.
void known_person(const storage::Storage& db, const std::string& id, const std::string& name, int n) {
  exec(db, "INSERT INTO people (id, display_name, kind, created_at) VALUES ('" + id + "', '" + name + "', 'person', 1)");
  exec(db, "INSERT INTO conversations (id, app_name, thread_key, title, is_group, created_at, updated_at, "
           "last_message_at) VALUES ('c" + id + "', 'Slack', 'c" + id + "', '" + name + "', 0, 1, 1, 1)");
  exec(db, "INSERT INTO messages (conversation_id, person_id, sender, direction, text, text_hash, ts_utc) VALUES "
           "('c" + id + "', '" + id + "', '" + name + "', 'incoming', 'I joined Acme last week', 'h" + id + "', " +
               std::to_string(1'734'600'000'000 + n) + ")");
  exec(db, "INSERT INTO person_facts (person_id, fact_type, value, confidence, first_seen_at, last_seen_at, "
           "source_excerpt, app_name) VALUES ('" + id + "', 'employer', 'Acme', 'tentative', 1, 1, "
           "'I joined Acme last week', 'Slack')");
}

TEST(PeoplePage, ConfirmAFactAndForgetAPersonByKeyboard) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!testapp::have("chromium") || !testapp::have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(std::filesystem::exists(kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  testsupport::TempHome home;
  testapp::past_first_run();
  {
    auto db = storage::Storage::open();
    known_person(db, "p1", "Mira Shah", 1);
    known_person(db, "p2", kMarkup, 2);
  }
  Child app({"--headless"});
  const std::string base = "http://127.0.0.1:" + app.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)");
  app.wait_for(R"(\+\d+ ms setup ends)");
  const std::string token = testapp::token_of(home);
  auto [status, out] = testapp::shell_output("cd '" + kNodeDir + "' && timeout 240 node drive_people.mjs '" + base +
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
  EXPECT_EQ(seen["names"], (nlohmann::json{kMarkup, "Mira Shah"}));
  EXPECT_EQ(seen["images"], 0);
  EXPECT_EQ(seen["confirmed"], "you confirmed");
  // The preview showed what goes before anything went.
  EXPECT_EQ(seen["previewTitle"], "Forget Mira Shah?");
  EXPECT_EQ(seen["stillThereDuringPreview"], true);
  // Only what the forget touches is listed, with its count.
  ASSERT_TRUE(seen["previewGroups"].is_array() && !seen["previewGroups"].empty()) << seen.dump(2);
  bool messages = false;
  for (const auto& label : seen["previewGroups"]) {
    EXPECT_FALSE(label.get<std::string>().ends_with("(0)")) << label;
    messages = messages || label == "Messages: kept, no longer attributed to them (1)";
  }
  EXPECT_TRUE(messages) << seen["previewGroups"].dump();
  EXPECT_EQ(seen["afterForget"], nlohmann::json{kMarkup});
  EXPECT_NE(seen["light"], seen["dark"]);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();

  auto db = storage::Storage::open();
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM people WHERE id = 'p1'"), "0");
  EXPECT_EQ(one(db, "SELECT confidence FROM person_facts WHERE person_id = 'p2'"), "tentative");
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM messages WHERE conversation_id = 'cp1' AND person_id IS NULL"), "1");
}

}  // namespace
