// The reading page in headless Chromium against the real program
// (tests/node/drive_reading.mjs), by keyboard alone: reached from the main
// window's rail, the posts read listed (one whose text is markup shown as
// text), a collection started and still active after a reload, opened,
// stopped and deleted, forgetting only after its confirmation, light and
// dark, and twice the text size.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "storage/social/social.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"

namespace {

using testapp::Child;

const std::string kMarkup = "<img src=x onerror=alert(1)>";
const std::string kLongWord = "https://example.com/" + std::string(150, 'w');

social::XPost post(const std::string& id, const std::string& handle, const std::string& text) {
  social::XPost p;
  p.id = id;
  p.handle = handle;
  p.author = handle + " writes";
  p.url = "https://x.com/" + handle + "/status/" + id;
  p.text = text;
  p.time_text = "3h";
  return p;
}

TEST(ReadingPage, PostsCollectionsAndForgettingByKeyboard) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!testapp::have("chromium") || !testapp::have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(std::filesystem::exists(testapp::kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  testsupport::TempHome home;
  testapp::past_first_run();
  {
    auto db = storage::Storage::open();
    const int64_t now = vclock::get().now_ms();
    ASSERT_EQ(storage::record_social_posts(db, {post("101", "ada", "Shipping the harbour permits today")},
                                           "https://x.com/home", std::nullopt, now - 60'000),
              1u);
    ASSERT_EQ(storage::record_social_posts(db, {post("102", "mallory", kMarkup)}, "https://x.com/home", std::nullopt,
                                           now),
              1u);
    // One long unbroken word: the page must wrap it, not scroll sideways.
    ASSERT_EQ(storage::record_social_posts(db, {post("103", "longword", kLongWord)}, "https://x.com/home",
                                           std::nullopt, now - 120'000),
              1u);
  }
  Child app({"--headless"});
  testapp::PageDriver page(home, app);
  auto seen = page.run_driver("drive_reading.mjs");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << "nothing ran from a post: " << seen.dump(2);
  EXPECT_EQ(seen["posts"], (nlohmann::json{kMarkup, "Shipping the harbour permits today", kLongWord}))
      << "latest read first";
  EXPECT_EQ(seen["images"], 0);
  ASSERT_TRUE(seen["counts"].is_array() && !seen["counts"].empty()) << seen.dump(2);
  EXPECT_EQ(seen["counts"][0], "Posts3");
  EXPECT_EQ(seen["started"], nlohmann::json{"Reading list"}) << "trimmed";
  EXPECT_EQ(seen["collectingLine"], "Collecting what you read into \u201cReading list\u201d.");
  EXPECT_EQ(seen["afterReload"], nlohmann::json{"Reading list"});
  EXPECT_EQ(seen["collectingAfterReload"], seen["collectingLine"]);
  EXPECT_EQ(seen["openedTitle"], "Posts in \u201cReading list\u201d");
  EXPECT_EQ(seen["postsBackOnFilter"], 3);
  EXPECT_EQ(seen["afterStop"], "Nothing is being collected.");
  EXPECT_EQ(seen["keptAfterStop"], 1) << "stopping keeps the collection";
  EXPECT_EQ(seen["collectionsAfterDelete"], 0);
  EXPECT_EQ(seen["dialogFocus"], "forget-cancel");
  EXPECT_EQ(seen["focusAfterCancel"], "forget");
  EXPECT_EQ(seen["postsAfterCancel"], 3) << "Escape forgot nothing";
  EXPECT_EQ(seen["forgot"], "Forgot 3 posts.");
  EXPECT_EQ(seen["postsAfterForget"], 0);
  EXPECT_EQ(seen["collectionsAfterForget"], 0);
  EXPECT_NE(seen["light"], seen["dark"]);
  EXPECT_EQ(seen["overflowsAtZoom"], false);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

}  // namespace
