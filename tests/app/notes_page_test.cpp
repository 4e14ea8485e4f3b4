// The notes page in headless Chromium against the real program
// (tests/node/drive_notes.mjs): a title with no body is told the note
// itself is missing and nothing is stored; the body written under it is
// saved, listed, and stored with that title.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "storage/notes/notes.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"

namespace {

using nlohmann::json;
using testapp::Child;

TEST(NotesPage, ATitleAloneIsToldTheNoteIsMissingAndTheBodyUnderItIsSaved) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!testapp::have("chromium") || !testapp::have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(std::filesystem::exists(testapp::kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  testsupport::TempHome home;
  testapp::past_first_run();
  Child app({"--headless"});
  testapp::PageDriver page(home, app);
  auto seen = page.run_driver("drive_notes.mjs");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["titleOnly"], "Write the note itself under its title: a title alone is not kept.");
  EXPECT_EQ(seen["focusAfterTitleOnly"], "new-note-body");
  EXPECT_EQ(seen["saved"], "Saved.");
  EXPECT_EQ(seen["listed"], 1);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
  auto db = storage::Storage::open();
  const auto notes = storage::list_nimbo_notes(db, 10);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "Venue");
  EXPECT_EQ(notes[0].body, "Call Dana about the venue");
}

}  // namespace
