// Reads the fixture app through the real accessibility bus.
#include <algorithm>

#include <gtest/gtest.h>

#include "capture/text.h"
#include "capture/tree.h"
#include "platform/atspi.h"
#include "tests/capture/rig.h"

namespace {

using namespace std::chrono_literals;

std::string fixture(const char* name) { return std::string(QUILLET_TESTS_DIR) + "/capture/fixtures/" + name; }

struct RigTest : ::testing::Test {
  rig::Desktop desktop;
  rig::Child app;
  std::unique_ptr<ax::Accessibility> ax;
  std::optional<ax::Element> window;

  void SetUp() override {
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    ASSERT_TRUE(desktop.start_fixture(app));
    auto bus = ax::open_bus();
    ASSERT_TRUE(bus) << bus.error();
    ax = std::move(*bus);
    ASSERT_TRUE(rig::wait_until([&] { return ax->trusted(); }));
    // The window manager makes the new window the active one.
    ASSERT_TRUE(rig::wait_until([&] {
      auto f = ax->front_app();
      return f && f->pid == app.pid();
    }));
    ASSERT_TRUE(rig::wait_until([&] {
      auto a = ax->application(app.pid());
      if (!a) return false;
      auto w = ax->focused_window(*a);
      if (w) window = w;
      return w.has_value();
    }));
  }

  // Reads the focused window until `done` accepts the reading.
  capture::WindowRead read_until(const std::function<bool(const capture::WindowRead&)>& done) {
    capture::WindowRead r;
    rig::wait_until([&] {
      r = capture::read_window_tree(*ax, *window);
      return done(r);
    });
    return r;
  }
};

bool has(const std::vector<std::string>& v, std::string_view s) {
  return std::any_of(v.begin(), v.end(), [&](const std::string& t) { return t.find(s) != std::string::npos; });
}

TEST_F(RigTest, FrontAppIsTheFixtureWithItsLinuxIdentity) {
  auto f = ax->front_app();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->bundle_id, "Quillet-fixture");
  ASSERT_TRUE(f->exe_path);
  EXPECT_NE(f->exe_path->find("capture_fixture_app"), std::string::npos);
  EXPECT_FALSE(f->name.empty());
}

TEST_F(RigTest, ReadsEntriesAndNeverAPasswordEntry) {
  app.send("field subject Quarterly numbers draft");
  ASSERT_TRUE(app.expect("ok"));
  app.send("password");
  ASSERT_TRUE(app.expect("ok"));
  auto r = read_until([](const auto& r) { return has(r.texts, "Quarterly numbers draft") && r.secure_field; });
  EXPECT_TRUE(has(r.texts, "Quarterly numbers draft"));
  EXPECT_TRUE(r.secure_field);
  EXPECT_FALSE(has(r.texts, "correct horse"));
}

TEST_F(RigTest, ChatPageGivesPageTextAndAddressOnly) {
  app.send("field subject Outside the page");
  ASSERT_TRUE(app.expect("ok"));
  app.send("html https://chat.example.org/room/42 " + fixture("chat.html"));
  ASSERT_TRUE(app.expect("loaded"));
  auto r = read_until([](const auto& r) { return has(r.texts, "Thursday"); });
  EXPECT_EQ(r.page_url, "https://chat.example.org/room/42");
  EXPECT_TRUE(has(r.texts, "Can you send the slides before Friday?")) << ::testing::PrintToString(r.texts);
  EXPECT_TRUE(has(r.texts, "Yes, I will send them on Thursday.")) << ::testing::PrintToString(r.texts);
  EXPECT_FALSE(has(r.texts, "Outside the page"));
  EXPECT_FALSE(has(r.texts, "Settings")) << "navigation is skipped";
  EXPECT_FALSE(has(r.texts, "Footer links")) << "content info is skipped";
  EXPECT_GT(r.web_area_fragments, 0u);
  for (const auto& t : r.texts) EXPECT_EQ(std::count(r.texts.begin(), r.texts.end(), t), 1) << "repeated: " << t;
}

}  // namespace
