// The capture loop reading the fixture app (shown as a browser) over the
// real accessibility bus into a real encrypted database.
#include <gtest/gtest.h>

#include "tests/capture/loop_rig.h"

namespace {

using namespace std::chrono_literals;

std::string fixture(const char* name) { return std::string(QUILLET_TESTS_DIR) + "/capture/fixtures/" + name; }

struct RigEngine : ::testing::Test, rig::LoopRig {
  rig::Desktop desktop;
  rig::Child app;
  std::shared_ptr<ax::Accessibility> ax;
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;

  void SetUp() override {
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    ASSERT_TRUE(desktop.start_fixture(app, "Firefox"));
    auto bus = ax::open_bus();
    ASSERT_TRUE(bus) << bus.error();
    ax = std::move(*bus);
    ASSERT_TRUE(rig::wait_until([&] {
      auto f = ax->front_app();
      return f && f->pid == app.pid() && f->name == "Firefox";
    }));
    shell.set_event_sink([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mu);
      events.emplace_back(name, nlohmann::json::parse(payload, nullptr, false));
    });
    open(ax);
  }
  // The loop and the bus go before the desktop they talk to.
  void TearDown() override {
    loop.reset();
    ax.reset();
  }

  std::optional<nlohmann::json> last_reading() {
    std::lock_guard lock(mu);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->first == "reading-now") return it->second;
    return std::nullopt;
  }
};

TEST_F(RigEngine, ChatPageIsOneEventWithItsAddressAndOnlyPageText) {
  app.send("field subject Outside the page");
  ASSERT_TRUE(app.expect("ok"));
  app.send("html https://chat.example.org/room/42 " + fixture("chat.html"));
  ASSERT_TRUE(app.expect("loaded"));
  ASSERT_TRUE(run_until([&] {
    auto r = rows("SELECT content FROM events");
    return !r.empty() && r[0].find("Thursday") != std::string::npos;
  }));
  auto stored = rows("SELECT app_name, source_type, page_url, content FROM events");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].substr(0, stored[0].find("|URL")), "Firefox|ax|https://chat.example.org/room/42");
  EXPECT_NE(stored[0].find("|URL: https://chat.example.org/room/42\n"), std::string::npos);
  EXPECT_NE(stored[0].find("Can you send the slides before Friday?"), std::string::npos);
  EXPECT_EQ(stored[0].find("Outside the page"), std::string::npos);
  EXPECT_EQ(stored[0].find("Footer links"), std::string::npos);
}

TEST_F(RigEngine, KeyOnScreenStopsReadingWithARedactionRowAndNoEvent) {
  app.send("html https://notes.example.org/deploy " + fixture("secret.html"));
  ASSERT_TRUE(app.expect("loaded"));
  ASSERT_TRUE(run_until([&] { return !rows("SELECT label FROM redactions").empty(); }));
  EXPECT_TRUE(rows("SELECT id FROM events").empty());
  auto reading = last_reading();
  ASSERT_TRUE(reading);
  EXPECT_EQ((*reading)["why"], "a key or password is on screen");
}

TEST_F(RigEngine, PasswordEntryStopsReadingTheWindow) {
  app.send("field subject Quarterly numbers");
  ASSERT_TRUE(app.expect("ok"));
  app.send("password");
  ASSERT_TRUE(app.expect("ok"));
  ASSERT_TRUE(run_until([&] { return !rows("SELECT label FROM redactions").empty(); }));
  EXPECT_EQ(rows("SELECT label, app_name FROM redactions"), (std::vector<std::string>{"password|Firefox"}));
  EXPECT_TRUE(rows("SELECT id FROM events").empty());
}

}  // namespace
