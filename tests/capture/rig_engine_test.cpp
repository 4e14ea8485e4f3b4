// The capture loop reading the fixture app (shown as a browser) over the
// real accessibility bus into a real encrypted database.
#include <gtest/gtest.h>

#include "app/headless_shell.h"
#include "capture/capture.h"
#include "core/guard.h"
#include "storage/privacy/privacy.h"
#include "storage/storage.h"
#include "tests/capture/rig.h"
#include "tests/storage/storage_fixture.h"

namespace {

using namespace std::chrono_literals;
using storage_test::RawDb;
using storage_test::TempDir;

std::string fixture(const char* name) { return std::string(QUILLET_TESTS_DIR) + "/capture/fixtures/" + name; }

struct RigEngine : ::testing::Test {
  rig::Desktop desktop;
  rig::Child app;
  TempDir dir;
  std::shared_ptr<storage::Storage> db;
  std::shared_ptr<guard::PrivacyGuard> guard = std::make_shared<guard::PrivacyGuard>();
  shell::HeadlessApp shell;
  std::shared_ptr<ax::Accessibility> ax;
  std::unique_ptr<capture::CaptureLoop> loop;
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
    db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
    db->set_bool_setting("background_capture_enabled", false);
    shell.set_event_sink([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mu);
      events.emplace_back(name, nlohmann::json::parse(payload, nullptr, false));
    });
    guard->activate(guard::storage_effects(*db, {}));
    loop = std::make_unique<capture::CaptureLoop>(capture::LoopParts{&shell, ax, db, guard, nullptr, 1});
  }

  // Runs loop iterations until `done` holds.
  bool run_until(const std::function<bool()>& done) {
    return rig::wait_until([&] {
      auto next = loop->step(true);
      if (next.kind == capture::CaptureLoop::Wait::Channel) loop->after_wait();
      return done();
    }, 90s);
  }
  std::vector<std::string> rows(const std::string& sql) { return RawDb(dir / "vellory.db").rows(sql); }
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
