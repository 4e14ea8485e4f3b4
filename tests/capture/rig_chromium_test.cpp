// DOM-class chat rules on a page in headed Chromium with renderer
// accessibility on. Chromium is large and slow to start: these run only
// when QUILLET_CHROMIUM_TESTS=1 (scripts/test.sh sets it).
#include <gtest/gtest.h>

#include "capture/tree.h"
#include "platform/atspi.h"
#include "tests/capture/reading_summary.h"
#include "tests/capture/rig.h"
#include "tests/storage/storage_fixture.h"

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

}  // namespace
