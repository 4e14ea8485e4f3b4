// The first run, Settings and Meetings in headless Chromium against the
// real program (tests/node/drive_pages.mjs): a new user walked through by
// keyboard ends with the first run complete, its permission step shown
// without writing anything until a press; a retention of 0 days shows
// as 1 and a switch survives a reload; a note's summary shows as blocks
// with markup as text, is exported to a file that exists, and a note
// without one is summarised with the loopback model.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "storage/meetings/meetings.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/xvfb.h"

namespace {

using testapp::Child;
using testsupport::Reply;

const std::string kNodeDir = std::string(QUILLET_TESTS_DIR) + "/node";

#define NEED_DRIVER()                                                                                      \
  do {                                                                                                     \
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh"; \
    if (!testapp::have("chromium") || !testapp::have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh"; \
    ASSERT_TRUE(std::filesystem::exists(kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh"; \
  } while (0)

struct Program {
  std::string port;
  std::string token;
};

Program ready(Child& app, testsupport::TempHome& home) {
  Program p{app.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)"), ""};
  app.wait_for(R"(\+\d+ ms setup ends)");
  p.token = testapp::token_of(home);
  return p;
}

nlohmann::json drive(const Program& p, const std::string& scenario) {
  const std::string base = "http://127.0.0.1:" + p.port;
  auto [status, out] = testapp::shell_output("cd '" + kNodeDir + "' && timeout 240 node drive_pages.mjs '" + base + "' '" + p.token +
                                             "' " + scenario);
  EXPECT_EQ(status, 0) << out;
  try {
    return nlohmann::json::parse(out.substr(out.find("{\"problems\"")));
  } catch (const std::exception&) {
    ADD_FAILURE() << out;
    return nlohmann::json::object();
  }
}

TEST(FirstRunPages, ANewUserWalksThroughByKeyboardAndTheFirstRunIsComplete) {
  NEED_DRIVER();
  testsupport::TempHome home;
  Child app({"--headless"});
  auto seen = drive(ready(app, home), "onboarding");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << seen.dump(2);
  ASSERT_TRUE(seen["steps"].is_array()) << seen.dump(2);
  EXPECT_EQ(seen["steps"].front(), "welcome");
  EXPECT_EQ(seen["steps"].back(), "done");
  EXPECT_EQ(seen["hidden"], true);
  EXPECT_EQ(seen["afterReload"], true);
  // The permission step was shown and passed without a press: it says what
  // Accessibility changes, and nothing was asked for or written.
  EXPECT_EQ(seen["accessibilityWhat"], 4) << seen.dump(2);
  EXPECT_TRUE(seen["accessibilityButton"] == "Allow accessibility" || seen["accessibilityButton"] == "Set up apps for reading")
      << seen.dump(2);
  EXPECT_EQ(app.output().find("request_accessibility"), std::string::npos) << app.output();
  EXPECT_EQ(app.output().find("[permissions] toolkit accessibility"), std::string::npos) << app.output();
  EXPECT_FALSE(std::filesystem::exists(home.root() / ".config/openbox/environment"));
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
  auto db = storage::Storage::open();
  EXPECT_TRUE(db.get_bool_setting("first_run_complete", false));
  EXPECT_EQ(db.get_string_setting("onboarding_step").value_or("?"), "");
}

TEST(SettingsPages, RetentionZeroShowsOneAndASwitchSurvivesAReload) {
  NEED_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  Child app({"--headless"});
  auto seen = drive(ready(app, home), "settings");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << seen.dump(2);
  EXPECT_EQ(seen["retentionShown"], "1");
  EXPECT_EQ(seen["retentionAfterReload"], "1");
  EXPECT_EQ(seen["leisureAfterReload"], false);
  EXPECT_EQ(seen["notFound"], 0);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
  auto db = storage::Storage::open();
  EXPECT_EQ(db.get_int_setting("retention_days", 0), 1);
  EXPECT_EQ(db.get_string_setting("record_leisure").value_or(""), "false");
}

TEST(MeetingsPages, ANoteShowsItsBlocksIsExportedAndAnotherIsSummarised) {
  NEED_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  {
    auto db = storage::Storage::open();
    auto launch = storage::start_meeting_note(db, "Zoom", std::string_view("Launch"));
    ASSERT_TRUE(launch);
    storage::end_meeting_note(db, *launch, "You: can we ship <b>Monday</b>?\nOthers: yes", 0);
    storage::set_meeting_summary(db, *launch,
                                 "We met on the launch.\n## Plan\n- **Ship** on Monday <img src=x onerror=\"window.__pwned=1\">");
    auto standup = storage::start_meeting_note(db, "Zoom", std::string_view("Standup"));
    ASSERT_TRUE(standup);
    std::string words;
    for (int i = 0; i < 30; ++i) words += "You: the release goes out on Monday after QA\n";
    storage::end_meeting_note(db, *standup, words, 0);
  }
  testsupport::LoopbackServer model{std::chrono::seconds(120)};
  model.route("/v1/chat/completions", "meeting_summary",
              Reply::json(200, testapp::chat_reply("The team went over the release.\n## Release\n- Out on **Monday**")));
  Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-notes"});
  const Program p = ready(app, home);
  // Whether this build has a command: called without its argument, one
  // that is there refuses for the argument, one that is not is unknown.
  auto registered = [&](const std::string& cmd) {
    auto r = testapp::invoke(static_cast<uint16_t>(std::stoi(p.port)), p.token, cmd, nlohmann::json::object());
    return r.body.find("not found") == std::string::npos;
  };
  const bool can_export = registered("export_meeting_note");
  const bool can_summarise = registered("summarise_meeting");
  auto seen = drive(p, "meetings");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << seen.dump(2);
  EXPECT_EQ(seen["headings"], nlohmann::json::array({"Plan"}));
  EXPECT_EQ(seen["strong"], nlohmann::json::array({"Ship"}));
  EXPECT_NE(seen["summaryText"].get<std::string>().find("<img src=x"), std::string::npos);
  EXPECT_EQ(seen["images"], 0);
  EXPECT_EQ(seen["pwned"], false);
  // A build without the commands offers no buttons for them.
  EXPECT_EQ(seen["canExport"], can_export);
  EXPECT_EQ(seen["canSummarise"], can_summarise);
  // Export: the path shown is a file on disk.
  if (can_export) {
    const std::string shown = seen.value("exported", "");
    ASSERT_EQ(shown.rfind("Saved to ", 0), 0u) << seen.dump(2);
    EXPECT_TRUE(std::filesystem::exists(shown.substr(9))) << shown;
  }
  // Summarise now: the model's headings are drawn.
  if (can_summarise) { EXPECT_EQ(seen["summarisedHeadings"], nlohmann::json::array({"Release"})) << seen.dump(2); }
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

}  // namespace
