// The privacy guard's controls in Settings, in headless Chromium against the
// real program (tests/node/drive_guard.mjs): Resume sits beside Pause and
// Look away now, and the look-away list under Capture shows each look-away
// as it happens, without a reload. The program runs on a desktop of its
// own (Xvfb, openbox), where its capture and so its guard run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/own_process.h"
#include "tests/app/child.h"
#include "tests/app/page_driver.h"
#include "tests/app/program_desktop.h"
#include "tests/app/xvfb.h"

namespace {

using nlohmann::json;
using testapp::Child;

TEST(GuardPage, ResumeSitsBesidePauseAndEachLookAwayIsListedAtOnce) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!testapp::have("chromium") || !testapp::have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(std::filesystem::exists(testapp::kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  if (testsupport::ran_in_own_process()) return;
  if (!testapp::have("Xvfb") || !testapp::have("openbox")) GTEST_SKIP() << "Xvfb and openbox (scripts/deps.sh)";
  testapp::ProgramDesktop desktop;
  ASSERT_EQ(desktop.trouble(), "");
  Child app({"--headless"}, {"GDK_BACKEND=x11"});
  testapp::PageDriver page(desktop.home, app);
  auto seen = page.run_driver("drive_guard.mjs");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["lineFirst"], "Nimbo is watching.");
  EXPECT_EQ(seen["listFirst"], json::array({"Nimbo has not looked away yet."}));
  EXPECT_EQ(seen["buttons"], json::array({"Pause Nimbo", "Resume", "Look away now"}));
  EXPECT_EQ(seen["rowsAfterOne"], 1);
  EXPECT_EQ(seen["rowFirst"], "You asked it to look away");
  EXPECT_EQ(seen["afterResume"], "Nimbo is watching.");
  EXPECT_EQ(seen["rowsAfterTwo"], 2) << "the second look-away is listed without a reload";
  EXPECT_EQ(seen["paused"], "Nimbo is paused: it reads nothing until you resume it.");
  EXPECT_EQ(seen["resumedFromPause"], "Nimbo is watching.");
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

}  // namespace
