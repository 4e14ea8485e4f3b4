// Settings and the chat in headless Chromium against the real program
// (tests/node/drive_details.mjs), by keyboard, with two captures of a chat:
// the stored profile shown as text, the apps used most, the welcome steps
// asked for again and read back by their getter, the weekly count previewed
// and not sent, the work figures of a recorded session, a loop scan saying
// how much it read, every open check-in listed under Loops,
// corrections added to the
// training examples once however often asked, the screens opened counted by
// name, and a question asked with the screen option on carrying what is in
// front to the model.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/timeref.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "storage/events/events.h"
#include "storage/training/training.h"
#include "storage/usage/usage.h"
#include "tests/app/child.h"
#include "tests/app/db_cell.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"

namespace {

using namespace testapp;
using json = nlohmann::json;
using testsupport::Reply;

const std::string kMarkup = "<img src=x onerror=alert(1)>";

TEST(SettingsDetailsPage, FiguresActionsAndTheScreenOptionByKeyboard) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("chromium") || !have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(std::filesystem::exists(testapp::kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    db.set_bool_setting("first_run_complete", true);
    db.set_string_setting("profile_text", "Works on Atlas " + kMarkup);
    const int64_t now = vclock::get().now_ms();
    // A session counts on the day it started: one begun at the start of
    // today is today's whatever the hour the test runs at.
    const int64_t today = *timeref::local_day_start(now);
    storage::roll_up_session_into_daily_stats(db, "coding", today, today + 30 * 60'000);
    for (const char* text : {"Ann: can we ship Friday?", "Ben: the docs are in"})
      storage::insert_event(db, "Slack", std::nullopt, std::string_view("#general"), "ax", text, text,
                            static_cast<int64_t>(std::string_view(text).size()), 0, 0, 0.5);
    // Four check-ins whose time passed: the Loops view lists every open one,
    // not only the few the inbox panel asks about.
    for (const char* who : {"Ann", "Ben", "Cleo", "Dev"}) {
      storage::NewTask review;
      review.description = std::string("Atlas review with ") + who;
      review.source_app_name = "Mail";
      review.confidence = "high";
      const std::string id = storage::insert_task_at(db, review).id;
      storage::save_checkin_judgement(db, id, true, "Did it happen?", "Back: did it happen?",
                                      std::string("How did the review with ") + who + " go?", now - 2 * 3'600'000,
                                      now - 3 * 3'600'000);
    }
    storage::log_review_signal(db, "undone_completion", "t-1", "Send the deck", std::string_view("reopened it"), "Mail",
                               std::nullopt, std::nullopt, std::nullopt);
  }
  testsupport::LoopbackServer model{std::chrono::seconds(120)};
  // Every model step answers the same; the profile job writes it as the
  // profile too.
  model.set_fallback(Reply::json(200, chat_reply("Your editor is open. " + kMarkup)));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  const char* shots = std::getenv("QUILLET_SCREENS");
  const auto screens = shots ? std::filesystem::path(shots) : home.root() / "screens";
  std::filesystem::create_directories(screens);
  json seen;
  {
    Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-details",
                               "NIMBO_PROXY_URL=" + backend.base_url()});
    testapp::PageDriver page(home, app);
    seen = page.run_driver("drive_details.mjs", " '" + screens.string() + "'");
    EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
  }
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  EXPECT_NE(seen["profile"].get<std::string>().find(kMarkup), std::string::npos) << seen.dump(2);
  EXPECT_EQ(seen["profileMarkup"], 0);
  EXPECT_EQ(seen["welcome"], "The welcome steps come back the next time Quillet opens.");
  EXPECT_EQ(seen["firstRunAfter"], false);
  EXPECT_EQ(seen["readingNow"], "Nothing is in front yet.");
  EXPECT_EQ(seen["readingButtons"], 0);
  EXPECT_EQ(seen["previewSaid"], "Nothing was sent.");
  bool counted = false;
  for (const auto& line : seen["preview"])
    if (line == "Captures: 2") counted = true;
  EXPECT_TRUE(counted) << seen.dump(2);
  const std::string figures = seen["dashboard"].dump();
  EXPECT_NE(figures.find("30 minutes together this month"), std::string::npos) << figures;
  EXPECT_NE(figures.find("Helped most with: Coding 100 %."), std::string::npos) << figures;
  EXPECT_NE(figures.find("Co-working minutes today: 30 min"), std::string::npos) << figures;
  EXPECT_EQ(seen["scan"], "Read 2 events and found 0 loops.");
  EXPECT_EQ(seen["usedMost"], (json{"Apps you used most in the last two weeks", "Slack: 2 reads"}));
  // Without a window to read, the screen option falls back on the newest capture.
  EXPECT_EQ(seen["screenLine"], "Nimbo will look at Slack: #general.");
  EXPECT_EQ(seen["backfill"], (json{"Added 1 example.", "No new corrections to add."}));
  // The count on the page follows what was added, without leaving Settings.
  EXPECT_EQ(seen["trainingBefore"], "Training examples: 0 checked by you, 0 from the model.");
  EXPECT_EQ(seen["trainingAfter"], "Training examples: 1 checked by you, 0 from the model.");
  EXPECT_EQ(seen["lateCheckins"].size(), 4u) << seen.dump(2);
  EXPECT_EQ(seen["screenPressed"], "true");
  EXPECT_NE(seen["answer"].get<std::string>().find("Your editor is open."), std::string::npos) << seen.dump(2);
  bool sent_screen = false;
  for (const auto& r : model.requests())
    if (r.body.find("ON THE USER'S SCREEN NOW") != std::string::npos) sent_screen = true;
  EXPECT_TRUE(sent_screen) << "the question went with what is in front";
  for (const auto& r : backend.requests()) EXPECT_EQ(r.target.find("usage"), std::string::npos) << r.target;

  auto db = storage::Storage::open();
  EXPECT_EQ(db.get_string_setting("first_run_complete").value_or(""), "false");
  EXPECT_EQ(db.get_string_setting("profile_text").value_or(""), seen["profile"].get<std::string>());
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM training_examples WHERE provenance LIKE 'review_signal:%'"), "1");
  // The screens opened count for the weekly figures, by their names.
  EXPECT_EQ(one(db, "SELECT COUNT(*) > 0 FROM usage_marks WHERE kind = 'screen:settings'"), "1");
  EXPECT_EQ(one(db, "SELECT COUNT(*) > 0 FROM usage_marks WHERE kind = 'screen:today'"), "1");
}

}  // namespace
