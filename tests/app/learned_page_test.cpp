// The page "What Nimbo learned" in headless Chromium against the real
// program (tests/node/drive_learned.mjs), by keyboard alone: reached from
// the main window's rail, a trait confirmed, a procedure taught and listed,
// a voice skill compiled (the loopback model answers) and opened, a trait
// statement holding markup shown as text, light and dark.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "storage/procedures/procedures.h"
#include "storage/storage.h"
#include "storage/traits/traits.h"
#include "tests/app/child.h"
#include "tests/app/db_cell.h"
#include "tests/app/own_posts.h"
#include "tests/app/xvfb.h"

namespace {

using namespace testapp;
using json = nlohmann::json;
using testsupport::Reply;

const std::string kNodeDir = std::string(QUILLET_TESTS_DIR) + "/node";
const std::string kMarkup = "<b>x</b>";

TEST(LearnedPage, ConfirmTeachAndCompileByKeyboard) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("chromium") || !have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(std::filesystem::exists(kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    db.set_bool_setting("first_run_complete", true);
    const int64_t now = vclock::SystemClock().now_ms();
    storage::insert_trait(db, "t-late", "habit", "Answers mail late at night", "", "moderate", std::nullopt, {}, now);
    storage::insert_trait(db, "t-markup", "focus", kMarkup, "", "weak", std::nullopt, {}, now - 1000);
    seed_own_posts(db, now);
    db.set_string_setting("profile_generated_at", "1700");
  }
  testsupport::LoopbackServer model{std::chrono::seconds(120)};
  model.route("/v1/chat/completions", "skill", Reply::json(200, chat_reply(kVoiceSkillReply)));
  model.set_fallback(Reply::json(503, R"({"error":{"message":"not scripted"}})"));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-learned",
                             "NIMBO_PROXY_URL=" + backend.base_url()});
  const std::string base = "http://127.0.0.1:" + std::to_string(ready_port(app));
  const std::string token = token_of(home);
  auto [status, out] =
      shell_output("cd '" + kNodeDir + "' && timeout 280 node drive_learned.mjs '" + base + "' '" + token + "'");
  ASSERT_EQ(status, 0) << out;
  json seen;
  try {
    seen = json::parse(out.substr(out.find("{\"problems\"")));
  } catch (const std::exception&) {
    FAIL() << out;
  }
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["traits"], (json{"Answers mail late at night", kMarkup}));
  EXPECT_EQ(seen["markupNodes"], 0);
  EXPECT_NE(seen["confirmedMeta"].get<std::string>().find("you confirmed"), std::string::npos) << seen.dump(2);
  EXPECT_EQ(seen["procedures"], json{"Send the weekly notes on Friday"});
  EXPECT_EQ(seen["steps"], (json{"Open the notes", "Send them to the team"}));
  EXPECT_EQ(seen["teachHidden"], true);
  EXPECT_EQ(seen["skills"], json{"Your voice on X"});
  EXPECT_EQ(seen["status"], "Your voice on X is ready: version 1.");
  EXPECT_TRUE(seen["skillMd"].get<std::string>().starts_with("---\nname: voice\n")) << seen.dump(2);
  EXPECT_EQ(seen["sections"], json{"Voice"});
  EXPECT_NE(seen["light"], seen["dark"]);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();

  auto db = storage::Storage::open();
  EXPECT_EQ(one(db, "SELECT confidence FROM portrait_traits WHERE id = 't-late'"), "user_confirmed");
  EXPECT_EQ(one(db, "SELECT confidence FROM portrait_traits WHERE id = 't-markup'"), "inferred");
  EXPECT_EQ(one(db, "SELECT origin || ' ' || kind || ' ' || scope FROM procedures"), "user routine mail");
  EXPECT_EQ(db.get_string_setting("profile_generated_at"), "0");
}

}  // namespace
