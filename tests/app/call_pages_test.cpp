// The call notes and the microphone test in headless Chromium against the
// real program (tests/node/drive_calls.mjs): own notes typed and saved by
// keyboard alone and shown again after a reload, a summary holding markup
// shown as text, the microphone test counting down, light and dark.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "storage/meetings/meetings.h"
#include "storage/storage.h"
#include "support/private_pulse.h"
#include "tests/app/child.h"
#include "tests/app/xvfb.h"

namespace {

using testapp::Child;

const std::string kNodeDir = std::string(QUILLET_TESTS_DIR) + "/node";

constexpr auto& run = testapp::shell_output;

TEST(CallPages, OwnNotesSurviveAReloadAndTheMicrophoneTestCountsDown) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!testapp::have("chromium") || !testapp::have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(std::filesystem::exists(kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  testsupport::TempHome home;
  testapp::past_first_run();
  const std::string summary = "We agreed on the launch. <img src=x onerror=\"window.__pwned=1\">";
  {
    auto db = storage::Storage::open();
    auto id = storage::start_meeting_note(db, "Zoom", std::string_view("Launch sync"));
    ASSERT_TRUE(id);
    storage::end_meeting_note(db, *id, "You: hello", 0);
    storage::set_meeting_summary(db, *id, summary);
  }
  testsupport::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready());
  pulse.set_default_source("micbus.monitor");
  Child app({"--headless"});
  const std::string base = "http://127.0.0.1:" + app.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)");
  app.wait_for(R"(\+\d+ ms setup ends)");
  const std::string token = testapp::token_of(home);
  auto [status, out] = run("cd '" + kNodeDir + "' && timeout 240 node drive_calls.mjs '" + base + "' '" + token + "'");
  ASSERT_EQ(status, 0) << out;
  nlohmann::json seen;
  try {
    seen = nlohmann::json::parse(out.substr(out.find("{\"problems\"")));
  } catch (const std::exception&) {
    FAIL() << out;
  }
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << seen.dump(2);
  EXPECT_EQ(seen["editing"], "my-notes");
  EXPECT_EQ(seen["afterReload"], "Send Grace the deck");
  EXPECT_EQ(seen["summary"], summary);
  EXPECT_EQ(seen["summaryImages"], 0);
  EXPECT_EQ(seen["pwned"], false);
  // The countdown shows seconds left, then "Done".
  ASSERT_TRUE(seen["countdown"].is_array() && seen["countdown"].size() >= 2) << seen.dump(2);
  EXPECT_EQ(seen["countdown"].back(), "Done");
  bool counted = false;
  for (const auto& t : seen["countdown"]) counted = counted || t.get<std::string>().find(" s left") != std::string::npos;
  EXPECT_TRUE(counted) << seen.dump(2);
  EXPECT_NE(seen["light"], seen["dark"]);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
  auto db = storage::Storage::open();
  auto notes = storage::list_meeting_notes(db, 5);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].my_notes, "Send Grace the deck");
}

}  // namespace
