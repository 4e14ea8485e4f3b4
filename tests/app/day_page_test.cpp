// The Day view in headless Chromium against the real program
// (tests/node/drive_day.mjs), by keyboard alone: today's episodes and
// sessions, an episode's turns on Enter, a day back and on with Left and
// Right, the story written on request by the loopback model, an episode
// title holding markup shown as text, light and dark.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/db_lock.h"
#include "core/timeref.h"
#include "storage/episodes/episodes.h"
#include "storage/sessions/sessions.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/xvfb.h"

namespace {

using namespace testapp;
using json = nlohmann::json;
using testsupport::Reply;

const std::string kNodeDir = std::string(QUILLET_TESTS_DIR) + "/node";
const std::string kMarkup = "Reading <img src=x onerror=\"window.__pwned=1\">";

TEST(DayPage, TheDayByKeyboard) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("chromium") || !have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";
  ASSERT_TRUE(std::filesystem::exists(kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  testsupport::TempHome home;
  past_first_run();
  const int64_t today = *timeref::local_day_start(vclock::SystemClock().now_ms());
  const int64_t yesterday = *timeref::local_day_start(today - 3'600'000);
  {
    auto db = storage::Storage::open();
    const std::string first =
        storage::insert_episode(db, {today + 60'000, today + 1'800'000, kMarkup, "leisure", "a novel", {"Books"},
                                     "Read two chapters.", {}}).value();
    storage::insert_episode(db, {today + 7'200'000, today + 9'000'000, "Fixing the parser", "work", {}, {"Code"}, {}, {}}).value();
    storage::insert_episode(db, {yesterday + 3'600'000, yesterday + 5'400'000, "Planning the week", "admin", {}, {"Calendar"},
                                 {}, {}}).value();
    auto guard = db_lock::lock(db.db());
    const std::string sql =
        "INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status, episode_id) VALUES "
        "('s1', 'Chapter 3', 'work', 'Books', " + std::to_string(today + 60'000) + ", " +
        std::to_string(today + 1'800'000) + ", 'ended', '" + first + "'), ('s2', 'Later', 'work', 'Code', " +
        std::to_string(today + 7'200'000) + ", " + std::to_string(today + 7'300'000) + ", 'ended', NULL)";
    ASSERT_TRUE(storage::sql::exec(guard.conn(), sql.c_str()));
  }
  {
    auto db = storage::Storage::open();
    storage::insert_session_turn(db, "s1", "user", "Who wrote this?");
  }
  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  server.route("/v1/chat/completions", "day_narrative",
               Reply::json(200, chat_reply("The morning went on a novel.\n\nThe afternoon went on the parser.")));
  server.set_fallback(Reply::json(200, chat_reply(R"({"episodes": []})")));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-day",
                             "NIMBO_PROXY_URL=" + backend.base_url()});
  const uint16_t port = ready_port(app);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto [status, out] =
      shell_output("cd '" + kNodeDir + "' && timeout 240 node drive_day.mjs '" + base + "' '" + token_of(home) + "'");
  ASSERT_EQ(status, 0) << out;
  json seen;
  try {
    seen = json::parse(out.substr(out.find("{\"problems\"")));
  } catch (const std::exception&) {
    FAIL() << out;
  }
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["today"], json({kMarkup, "Fixing the parser"})) << seen.dump(2);
  EXPECT_EQ(seen["images"], 0);
  EXPECT_EQ(seen["pwned"], false);
  EXPECT_EQ(seen["turns"], json({"You: Who wrote this?"})) << seen.dump(2);
  EXPECT_EQ(seen["yesterday"], json({"Planning the week"})) << seen.dump(2);
  EXPECT_EQ(seen["backToToday"], seen["today"]);
  EXPECT_EQ(seen["sessions"], 2);
  EXPECT_EQ(seen["story"], json({"The morning went on a novel.", "The afternoon went on the parser."})) << seen.dump(2);
  EXPECT_NE(seen["light"], seen["dark"]);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

}  // namespace
