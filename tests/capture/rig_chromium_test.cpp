// DOM-class chat rules on a page in headed Chromium with renderer
// accessibility on. Chromium is large and slow to start: these run only
// when QUILLET_CHROMIUM_TESTS=1 (CI sets it).
#include <gtest/gtest.h>

#include "capture/tree.h"
#include "platform/atspi.h"
#include "tests/capture/rig.h"
#include "tests/storage/storage_fixture.h"

namespace {

using namespace std::chrono_literals;

TEST(RigChromium, ChatPageIsReadFromTheWebAreaWithoutRepeats) {
  const char* on = std::getenv("QUILLET_CHROMIUM_TESTS");
  if (!on || std::string(on) != "1") GTEST_SKIP() << "set QUILLET_CHROMIUM_TESTS=1 to run the Chromium tests";
  rig::Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  storage_test::TempDir profile;
  const std::string page = std::string("file://") + QUILLET_TESTS_DIR + "/capture/fixtures/chat.html";
  rig::Child browser;
  ASSERT_TRUE(browser.start({"chromium", "--no-sandbox", "--force-renderer-accessibility", "--no-first-run", "--password-store=basic",
                             "--disable-gpu", "--user-data-dir=" + profile.path().string(), page},
                            false));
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

}  // namespace
