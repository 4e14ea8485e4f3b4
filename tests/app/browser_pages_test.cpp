// The real program's pages in headless Chromium over its headless
// transport (tests/node/drive_browser.mjs): eight tabs all load and all
// hear events; Meetings, call notes and Settings are visited with no call
// refused for its form; summaries are drawn from their Markdown; Settings
// names the persona by its preset, tells two sites of one name apart,
// offers the switch that turns Nimbo on and the own Google client; an
// episode reads as the day's record; Dream lists no pass that never
// started; the look page's scene frame loads; and the first run offers the
// own Google client where the build has none.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/timeref.h"
#include "storage/episodes/episodes.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"

namespace {

using nlohmann::json;
using testapp::Child;

// The brief preset's instruction, as the first run stores it.
const std::string kBrief =
    "Short and direct. Lead with the answer, keep it to a sentence or two, and skip pleasantries unless asked.";

TEST(BrowserPages, EightTabsAllLoadAndAllHearAnEvent) {
  NEED_PAGE_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  Child app({"--headless"});
  testapp::PageDriver page(home, app);
  const json seen = page.run_driver("drive_browser.mjs", " tabs");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["opened"], 8);
  ASSERT_EQ(seen["heard"].size(), 8u) << seen.dump(2);
  for (const auto& n : seen["heard"]) EXPECT_EQ(n, 1) << seen.dump(2);
  EXPECT_EQ(seen["heardAfterClose"], 2) << seen.dump(2);
  EXPECT_EQ(seen["failed"], json::array()) << seen.dump(2);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

TEST(BrowserPages, VisitedPagesAskWellAndDrawWhatTheyRead) {
  NEED_PAGE_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  const int64_t today = *timeref::local_day_start(vclock::SystemClock().now_ms());
  {
    auto db = storage::Storage::open();
    auto note = storage::start_meeting_note(db, "Zoom", std::string_view("Launch"));
    ASSERT_TRUE(note);
    storage::end_meeting_note(db, *note, "You: ship Monday\nOthers: yes", 0);
    storage::set_meeting_summary(db, *note, "We met on the launch.\n## Plan\n- Ship on Monday\n- Tell support");
    db.set_string_setting("nimbo_persona", kBrief);
    // A pass record that never started.
    db.set_string_setting("dream_history",
                          R"([{"started_at":0,"ended_at":0,"made":[],"left":[],"seen":false,"looked":0,"log":[],)"
                          R"("stopped":false,"folders":{}}])");
    storage::insert_episode(db, {today + 60'000, today + 1'800'000, "Fixing the parser", "work", "the tokenizer",
                                 {"Code"}, "Two tests pass again.", {}}).value();
  }
  Child app({"--headless"});
  testapp::PageDriver page(home, app);
  const json seen = page.run_driver("drive_browser.mjs", " pages");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  // No call was refused for its form (a probe without its arguments).
  EXPECT_EQ(seen["failed"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["callHeadings"], json::array({"Plan"})) << seen.dump(2);
  EXPECT_EQ(seen["callBullets"], json::array({"Ship on Monday", "Tell support"})) << seen.dump(2);
  EXPECT_EQ(seen["callSummary"].get<std::string>().find("##"), std::string::npos) << seen.dump(2);
  // The stored instruction shows as its preset; no option is a sentence.
  EXPECT_EQ(seen["persona"]["shown"], "Short and direct") << seen.dump(2);
  for (const auto& o : seen["persona"]["options"]) EXPECT_EQ(o.get<std::string>().find(". "), std::string::npos) << o;
  // Each check box has a name of its own.
  std::set<std::string> sites;
  for (const auto& s : seen["sites"]) EXPECT_TRUE(sites.insert(s.get<std::string>()).second) << seen.dump(2);
  EXPECT_TRUE(sites.count("Microsoft Teams (teams.microsoft.com)")) << seen.dump(2);
  // Nimbo off (no desktop to read here) says so beside the switch.
  EXPECT_EQ(seen["observationSwitch"], 1);
  EXPECT_NE(seen["guardLine"], "Nimbo is off.") << seen.dump(2);
  // An episode as the day's record writes it: time, minutes, activity,
  // title and subject, then the summary on a line of its own.
  const std::string head = seen["episodeHead"].get<std::string>();
  const std::string tail = " (29 min) Work Fixing the parser — the tokenizer";
  EXPECT_TRUE(head.size() > tail.size() && head.substr(head.size() - tail.size()) == tail) << head;
  // Settings' connect step offers the own client where the build has none.
  EXPECT_EQ(seen["googleForm"], 1);
  EXPECT_EQ(seen["googleHelp"], seen["googleAvailable"] == false ? 1 : 0) << seen.dump(2);
  EXPECT_EQ(seen["googleConnectHidden"], seen["googleAvailable"] == false) << seen.dump(2);
  EXPECT_LT(seen["episodeLines"]["head"], seen["episodeLines"]["summary"]) << seen.dump(2);
  // A pass that never started is no pass: not one dated 1 January 1970.
  EXPECT_EQ(seen["dreamRecords"], 1) << seen.dump(2);
  EXPECT_EQ(seen["dreamHistory"], json::array({"None yet."})) << seen.dump(2);
  EXPECT_TRUE(seen["sceneLoaded"]) << seen.dump(2);
  for (const auto& f : seen["screens"]) EXPECT_TRUE(std::filesystem::exists(f.get<std::string>())) << f;
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

TEST(BrowserPages, TheFirstRunOffersTheOwnGoogleClientWhereTheBuildHasNone) {
  NEED_PAGE_DRIVER();
  testsupport::TempHome home;
  Child app({"--headless"});
  testapp::PageDriver page(home, app);
  const auto port = static_cast<uint16_t>(std::stoi(page.base.substr(page.base.rfind(':') + 1)));
  if (json::parse(testapp::invoke(port, page.token, "google_status").body).value("available", true))
    GTEST_SKIP() << "this build has a Google client of its own";
  // The first run resumes at the step it was left on.
  ASSERT_EQ(testapp::invoke(port, page.token, "set_onboarding_step", {{"step", "google"}}).status, 200);
  const json seen = page.run_driver("drive_browser.mjs", " google");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["helpShown"], 1);
  EXPECT_EQ(seen["helpLink"].get<std::string>().rfind("https://", 0), 0u) << seen.dump(2);
  EXPECT_EQ(seen["connectHidden"], true);
  EXPECT_EQ(seen["connectHiddenAfter"], false);
  EXPECT_EQ(seen["step"], "google");
  EXPECT_EQ(seen["available"], true);
  EXPECT_EQ(seen["failed"], json::array()) << seen.dump(2);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

}  // namespace
