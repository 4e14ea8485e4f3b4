// The writing page in headless Chromium against the real program
// (tests/node/drive_writing.mjs), by keyboard alone: reached from the main
// window's rail, a learned lesson that is markup shown as text, a phrase
// avoided and removed, a built-in phrase allowed, the voice switched off,
// word learning switched off, a word that is markup added, switched off and
// on, what stayed after a reload; light and dark, and twice the text size.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "core/db_lock.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/db_cell.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"

namespace {

using testapp::Child;
using nlohmann::json;

const std::string kMarkup = "<img src=x onerror=alert(1)>";

TEST(WritingPage, VoiceLessonsPhrasesAndWordsByKeyboard) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!testapp::have("chromium") || !testapp::have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(std::filesystem::exists(testapp::kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  testsupport::TempHome home;
  testapp::past_first_run();
  {
    auto db = storage::Storage::open();
    auto guard = db_lock::lock(db.db());
    const std::string sql = "INSERT INTO voice_lessons (id, kind, text, app, thread, count, created_at, last_at) "
                            "VALUES ('r1', 'rule', '" + kMarkup + "', 'Slack', 'design', 3, 1, 1)";
    ASSERT_EQ(sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  Child app({"--headless"});
  testapp::PageDriver page(home, app);
  auto seen = page.run_driver("drive_writing.mjs");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], json::array()) << "nothing ran from a lesson or a word: " << seen.dump(2);
  EXPECT_EQ(seen["lessons"], json::array({kMarkup}));
  EXPECT_EQ(seen["lessonScopes"], json::array({"In Slack · design · learned 3 times"}));
  EXPECT_EQ(seen["images"], 0);
  EXPECT_EQ(seen["avoidCount"], 45) << "every built-in phrase, nothing written yet";
  EXPECT_EQ(seen["voiceOn"], "true");
  EXPECT_EQ(seen["avoidFirst"], "per my last email") << "trimmed, and listed before the built-ins";
  EXPECT_EQ(seen["avoidFocus"], "avoid-text");
  EXPECT_EQ(seen["avoidStatus"], "Nimbo will not write “per my last email”.");
  EXPECT_EQ(seen["emptyAvoidStatus"], "Type the phrase Nimbo should never write first.");
  EXPECT_EQ(seen["emptyAvoidCount"], 45);
  EXPECT_EQ(seen["longAvoidLength"], 263) << "the phrase is over the 200 characters the core keeps";
  EXPECT_EQ(seen["avoidProblemHidden"], true) << "the prompt of the empty phrase stayed";
  EXPECT_EQ(seen["longAvoidNotice"], "That is too long for a phrase to avoid: keep it to 200 characters or fewer.");
  EXPECT_EQ(seen["longAvoidStatus"], "") << "the line of the phrase avoided before stayed";
  EXPECT_EQ(seen["longAvoidTopNoticeHidden"], true) << "the refusal went to the top of the page";
  EXPECT_EQ(seen["longAvoidKept"], true) << "the field keeps the whole paste";
  EXPECT_EQ(seen["longAvoidCount"], 46) << "nothing cut and saved";
  EXPECT_EQ(seen["avoidAfterRemove"], 45);
  EXPECT_EQ(seen["avoidAfterAllow"], 44);
  EXPECT_EQ(seen["voiceAfter"], "false");
  EXPECT_EQ(seen["voiceState"], "Off: drafts are written without your voice.");
  EXPECT_EQ(seen["learning"], "true");
  EXPECT_EQ(seen["learningAfter"], "false");
  EXPECT_EQ(seen["words"], json::array({"<b>x</b>"}));
  EXPECT_EQ(seen["bold"], 0);
  EXPECT_EQ(seen["wordOffFocus"], "Switch “<b>x</b>” on") << "the focus stays on the word";
  EXPECT_EQ(seen["wordsOff"], 1);
  EXPECT_EQ(seen["wordsOnAgain"], json::array({"<b>x</b>"}));
  EXPECT_EQ(seen["kindPicked"], "shortcut");
  EXPECT_EQ(seen["heardShown"], true);
  EXPECT_EQ(seen["wordNotice"], "Say what to write, and for a shortcut what to say.");
  EXPECT_EQ(seen["voiceAfterReload"], "false");
  EXPECT_EQ(seen["learningAfterReload"], "false");
  EXPECT_EQ(seen["wordsAfterReload"], json::array({"<b>x</b>"}));
  EXPECT_NE(seen["light"], seen["dark"]);
  EXPECT_EQ(seen["overflowsAtZoom"], false);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();

  auto db = storage::Storage::open();
  EXPECT_EQ(testapp::one(db, "SELECT value FROM settings WHERE key = 'your_voice_on'"), "0");
  EXPECT_EQ(testapp::one(db, "SELECT value FROM settings WHERE key = 'vocab_learning'"), "off");
  EXPECT_EQ(testapp::one(db, "SELECT state FROM vocab WHERE text = '<b>x</b>'"), "on");
}

}  // namespace
