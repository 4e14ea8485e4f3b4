// The Dream page in headless Chromium against the real program
// (tests/node/drive_dream.mjs), by keyboard alone, with three open loops
// and the loopback model as the judge: settings changed and stored, a pass
// run from the page whose log grows to its end, a left loop whose text is
// markup shown as text, the judge's input, and without the agents back end
// the hand-over's sentence; asked about, the loop left says why it needs the
// user; a job with no words is refused with its sentence, and one with words
// without an agents back end says why and keeps what was typed; light and
// dark.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "review/dream.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"

namespace {

using namespace testapp;
using json = nlohmann::json;
using testsupport::Reply;

const std::string kMarkup = "<img src=x onerror=alert(1)>";

std::string seed(storage::Storage& db, const std::string& description) {
  storage::NewTask t;
  t.description = description;
  t.source_app_name = "Mail";
  t.confidence = "high";
  return storage::insert_task_at(db, t).id;
}

TEST(DreamPage, SettingsAndAPassByKeyboard) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("chromium") || !have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(std::filesystem::exists(testapp::kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  testsupport::TempHome home;
  std::string research, markup;
  {
    auto db = storage::Storage::open();
    db.set_bool_setting("first_run_complete", true);
    research = seed(db, "Research flights to Oslo");
    markup = seed(db, kMarkup);
    seed(db, "Call the bank");
  }
  const std::string verdicts = R"({"loops":[{"id":")" + research + R"(","verdict":"do","kind":"research"},)" +
                               R"({"id":")" + markup + R"(","verdict":"needs_say","why":"Which )" + kMarkup +
                               R"( do you mean?"}]})";
  testsupport::LoopbackServer model{std::chrono::seconds(120)};
  model.route("/v1/chat/completions", "dream_judge", Reply::json(200, chat_reply(verdicts)));
  model.set_fallback(Reply::json(503, R"({"error":{"message":"not scripted"}})"));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-dream",
                             "NIMBO_PROXY_URL=" + backend.base_url()});
  testapp::PageDriver page(home, app);
  const json seen = page.run_driver("drive_dream.mjs");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["settings"]["max"], 3);
  EXPECT_EQ(seen["settings"]["kinds"]["video"], false);
  EXPECT_EQ(seen["log"], (json{
                             "Read 3 open loops, with your recent chats and your agents' work.",
                             "Picked 1 I can finish by myself; left 1 alone.",
                             "Couldn\u2019t give \u201cResearch flights to Oslo\u201d to an agent this time.",
                             "Left \u201c" + kMarkup + "\u201d alone: Which " + kMarkup + " do you mean?",
                             "Done. Nothing was sent, pushed or paid.",
                         }))
      << seen.dump(2);
  EXPECT_EQ(seen["left"], json{kMarkup});
  EXPECT_EQ(seen["markupNodes"], 0);
  EXPECT_EQ(seen["handOverButtons"], 1);
  EXPECT_EQ(seen["verdict"], json{"No, this one needs you: Which " + kMarkup + " do you mean?"}) << seen.dump(2);
  EXPECT_EQ(seen["startEmpty"], "Say what to do.");
  EXPECT_EQ(seen["startKind"], "docs");
  EXPECT_EQ(seen["startSent"], "Sign in first.") << seen.dump(2);
  EXPECT_EQ(seen["startKept"], "Find three flights to Oslo");
  EXPECT_EQ(seen["settingsShown"], "3");
  EXPECT_NE(seen["light"], seen["dark"]);
  EXPECT_EQ(seen["overflows"], false);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();

  bool listed = false;
  for (const auto& r : model.requests())
    if (r.body.find("OPEN LOOPS:\\n- id ") != std::string::npos &&
        r.body.find("\\n- id " + research + ": Research flights to Oslo (with nobody named; from Mail)") !=
            std::string::npos)
      listed = true;
  EXPECT_TRUE(listed) << "the judge read the loop lines";
  auto db = storage::Storage::open();
  EXPECT_GT(dream::marker(db, "dream_last_pass"), 0);
  const std::string stored_text = *db.get_string_setting("dream_report");
  EXPECT_NE(stored_text.find(R"("log":[{"at":)"), std::string::npos) << stored_text;
  const auto stored = nlohmann::json::parse(stored_text);
  EXPECT_EQ(stored["left"][0]["why"], "Which " + kMarkup + " do you mean?");
}

}  // namespace
