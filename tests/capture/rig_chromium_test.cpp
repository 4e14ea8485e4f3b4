// Pages in headed Chromium with renderer accessibility on: the DOM-class
// chat rules, and X and LinkedIn posts read into the store. Chromium is
// large and slow to start: these run only when QUILLET_CHROMIUM_TESTS=1
// (scripts/test.sh sets it).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "capture/capture.h"
#include "capture/social.h"
#include "capture/tree.h"
#include "platform/atspi.h"
#include "storage/social/social.h"
#include "storage/storage.h"
#include "tests/capture/reading_summary.h"
#include "tests/capture/rig.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/loopback_server.h"

namespace {

using namespace std::chrono_literals;

// The chat fixture page in headed Chromium on the desktop rig.
class RigChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* on = std::getenv("QUILLET_CHROMIUM_TESTS");
    if (!on || std::string(on) != "1") GTEST_SKIP() << "set QUILLET_CHROMIUM_TESTS=1 to run the Chromium tests";
    desktop.emplace();
    ASSERT_TRUE(desktop->ok()) << desktop->error();
    ASSERT_TRUE(browser.start({"chromium", "--no-sandbox", "--force-renderer-accessibility", "--no-first-run",
                               "--password-store=basic", "--disable-gpu", "--user-data-dir=" + profile.path().string(),
                               page},
                              false));
  }

  std::optional<rig::Desktop> desktop;
  storage_test::TempDir profile;
  const std::string page = std::string("file://") + QUILLET_TESTS_DIR + "/capture/fixtures/chat.html";
  rig::Child browser;
};

TEST_F(RigChromium, ChatPageIsReadFromTheWebAreaWithoutRepeats) {
  auto bus = ax::open_bus();
  ASSERT_TRUE(bus) << bus.error();
  auto& ax = **bus;
  capture::WindowRead r;
  ASSERT_TRUE(rig::wait_until([&] {
    auto f = ax.front_app();
    if (!f) return false;
    auto a = ax.application(f->pid);
    if (!a) return false;
    auto w = ax.focused_window(*a);
    if (!w) return false;
    r = capture::read_window_tree(ax, *w);
    return std::any_of(r.texts.begin(), r.texts.end(),
                       [](const std::string& t) { return t.find("Thursday") != std::string::npos; });
  }, 120s));
  // Chromium exposes neither DOM classes nor the plain containers over the
  // accessibility bus, so the class-based chat rules have nothing to read:
  // the page is read as text, from its web area only, without repeats.
  EXPECT_EQ(r.page_url, page);
  auto has = [&](std::string_view s) {
    return std::any_of(r.texts.begin(), r.texts.end(), [&](const std::string& t) { return t.find(s) != std::string::npos; });
  };
  EXPECT_TRUE(has("Can you send the slides before Friday?"));
  EXPECT_FALSE(has("Footer links"));
  EXPECT_FALSE(has("Settings"));
  EXPECT_GT(r.web_area_fragments, 0u);
  for (const auto& t : r.texts) EXPECT_EQ(std::count(r.texts.begin(), r.texts.end(), t), 1) << "repeated: " << t;
}

// Chromium's web area hands over its elements in document order in one
// call; the reading built on that must equal the reading asked element by
// element, first and from what was kept.
TEST_F(RigChromium, BatchedReadsGiveTheSameReadingAsPerCallReads) {
  auto per_call_bus = ax::open_bus(ax::Reading::PerCall);
  ASSERT_TRUE(per_call_bus) << per_call_bus.error();
  auto front = [](ax::Accessibility& ax) -> std::optional<ax::Element> {
    auto f = ax.front_app();
    if (!f) return std::nullopt;
    auto a = ax.application(f->pid);
    if (!a) return std::nullopt;
    return ax.focused_window(*a);
  };
  std::string expected, batched, kept;
  ASSERT_TRUE(rig::wait_until([&] {
    auto w = front(**per_call_bus);
    if (!w) return false;
    expected = rig::summary(capture::read_window_tree(**per_call_bus, *w));
    if (expected.find("Thursday") == std::string::npos) return false;
    // A new connection each time: nothing kept from an earlier read.
    auto bus = ax::open_bus(ax::Reading::Batched);
    if (!bus) return false;
    auto bw = front(**bus);
    if (!bw) return false;
    batched = rig::summary(capture::read_window_tree(**bus, *bw));
    kept = rig::summary(capture::read_window_tree(**bus, *bw));
    return batched == expected && kept == expected;
  }, 120s));
  EXPECT_EQ(batched, expected);
  EXPECT_EQ(kept, expected);
}

// X and LinkedIn fixture pages served on loopback under the sites' own
// names (the browser maps the hosts to the server), read by the capture
// engine's post walk into a real store.
class RigChromiumPosts : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* on = std::getenv("QUILLET_CHROMIUM_TESTS");
    if (!on || std::string(on) != "1") GTEST_SKIP() << "set QUILLET_CHROMIUM_TESTS=1 to run the Chromium tests";
    server.set_responder([](const testsupport::RecordedRequest& req) -> std::optional<testsupport::Reply> {
      const std::string path = req.target.substr(0, req.target.find('?'));
      const char* file = path == "/home" ? "x_home.html" : path == "/feed/" ? "linkedin_feed.html" : nullptr;
      if (!file) return testsupport::Reply::with(404, "not here", {{"Content-Type", "text/plain"}});
      std::ifstream in(std::string(QUILLET_TESTS_DIR) + "/capture/fixtures/" + file);
      std::stringstream page;
      page << in.rdbuf();
      return testsupport::Reply::with(200, page.str(), {{"Content-Type", "text/html; charset=utf-8"}});
    });
    desktop.emplace();
    ASSERT_TRUE(desktop->ok()) << desktop->error();
  }

  void open(const std::string& address) {
    const std::string rules = fmt::format("MAP x.com 127.0.0.1:{0}, MAP www.linkedin.com 127.0.0.1:{0}", server.port());
    ASSERT_TRUE(browser.start({"chromium", "--no-sandbox", "--force-renderer-accessibility", "--no-first-run",
                               "--password-store=basic", "--disable-gpu", "--host-resolver-rules=" + rules,
                               "--user-data-dir=" + profile.path().string(), address},
                              false));
  }

  // Reads the front window's posts with the capture engine's walk until the
  // post with that id has been handed to the store.
  bool read_until(const std::string& address, const std::string& id) {
    auto bus = ax::open_bus();
    if (!bus) return false;
    auto& ax = **bus;
    return rig::wait_until([&] {
      auto f = ax.front_app();
      if (!f) return false;
      auto a = ax.application(f->pid);
      if (!a) return false;
      auto w = ax.focused_window(*a);
      if (!w || capture::page_address(ax, *w) != address) return false;
      capture::read_social_posts(ax, db, *w, address, capture::is_linkedin_site(address).has_value(), seen);
      return seen.contains(id);
    }, 120s);
  }

  testsupport::LoopbackServer server{std::chrono::seconds(300)};
  std::optional<rig::Desktop> desktop;
  storage_test::TempDir profile, data;
  storage::Storage db = storage::Storage::open_at(data / "vellory.db", storage_test::test_key());
  capture::SeenPosts seen;
  rig::Child browser;
};

TEST_F(RigChromiumPosts, AnXPostReachesTheStoreAndItsAdNeighbourDoesNot) {
  const std::string address = "http://x.com/home";
  open(address);
  ASSERT_TRUE(read_until(address, "1234567")) << "the post was never read off the page";
  // The engagement bar may come after the post's first reading: wait for
  // the counts to reach the store too.
  std::vector<social::StoredPost> posts;
  ASSERT_TRUE(rig::wait_until([&] {
    posts = storage::posts_by_handle(db, "ann", 10);
    if (posts.size() == 1 && posts[0].likes) return true;
    read_until(address, "1234567");
    return false;
  }, 60s)) << "the post never reached the store with its counts";
  const auto& p = posts[0];
  EXPECT_EQ(p.platform, "x");
  EXPECT_EQ(p.url, "https://x.com/ann/status/1234567");
  EXPECT_EQ(p.handle, "ann");
  EXPECT_EQ(p.author, "Ann Lee");
  // The paragraph's text is on the paragraph itself in Chromium: it reaches
  // the reader as a static text all the same.
  EXPECT_EQ(p.text, "Hello from the rig #launch today\nSecond line of the post");
  EXPECT_EQ(p.replies, 3);
  EXPECT_EQ(p.reposts, 12);
  EXPECT_EQ(p.likes, 1200);
  EXPECT_EQ(p.bookmarks, 4);
  EXPECT_EQ(p.views, 15000);
  // The reply box's value "Ad" is no advertisement; the neighbour's "Ad" is.
  EXPECT_FALSE(seen.contains("7654321"));
  EXPECT_TRUE(storage::posts_by_handle(db, "shop", 10).empty());
}

TEST_F(RigChromiumPosts, ALinkedinFeedPostReachesTheStore) {
  const std::string address = "http://www.linkedin.com/feed/";
  open(address);
  // FNV-1a 64 of "in/jane-doe", NUL, "we hired a designer #ai".
  const std::string id = "13d531db1976e0a3";
  ASSERT_TRUE(read_until(address, id)) << "the feed post was never read off the page; seen "
                                       << ::testing::PrintToString(seen);
  std::vector<social::StoredPost> posts;
  ASSERT_TRUE(rig::wait_until([&] {
    posts = storage::posts_by_handle(db, "in/jane-doe", 10);
    return posts.size() == 1;
  }, 30s)) << "the feed post never reached the store";
  const auto& p = posts[0];
  EXPECT_EQ(p.platform, "linkedin");
  EXPECT_EQ(p.author, "Jane Doe");
  EXPECT_EQ(p.headline, "Head of Design at Acme");
  EXPECT_EQ(p.text, "We hired a designer #ai");
  EXPECT_EQ(p.url, "https://www.linkedin.com/in/jane-doe/recent-activity/all/");
  EXPECT_EQ(p.likes, 1234);
  EXPECT_EQ(p.replies, 56);
}

}  // namespace
