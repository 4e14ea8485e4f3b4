// Forgetting by voice through the real program and its main window's page
// in headless Chromium (tests/node/drive_forget_review.mjs): the agent
// service, a loopback WebSocket server, calls the forget tool in each
// conversation; the main window's page (Today, then the people page) shows
// the review of what would go, Cancel keeps the person and Forget removes
// them.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "storage/storage.h"
#include "support/private_pulse.h"
#include "support/ws_server.h"
#include "tests/app/db_cell.h"
#include "tests/app/page_driver.h"

namespace {

using namespace testapp;
using nlohmann::json;

TEST(ForgetReviewPage, AForgetByVoiceIsReviewedOnThePageAndDoneOnlyWhenConfirmed) {
  NEED_PAGE_DRIVER();
  testsupport::TempHome home;
  past_first_run();
  {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "T");
    exec_sql(db, "INSERT INTO people (id, display_name, kind, created_at) VALUES ('p1', 'Mira Shah', 'person', 1)");
    exec_sql(db, "INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES ('p1', 'Slack', 'Mira Shah')");
    exec_sql(db, "INSERT INTO conversations (id, app_name, thread_key, title, is_group, created_at, updated_at, "
             "last_message_at) VALUES ('c1', 'Slack', 'c1', 'Mira Shah', 0, 1, 1, 1)");
    exec_sql(db, "INSERT INTO messages (conversation_id, person_id, sender, direction, text, text_hash, ts_utc) VALUES "
             "('c1', 'p1', 'Mira Shah', 'incoming', 'The deck is ready', 'h1', 1734600000000)");
  }
  testsupport::PrivatePulse pulse;
  testsupport::WsServer server("T", std::chrono::milliseconds(200));
  const json call{{"type", "FunctionCallRequest"},
                  {"functions",
                   {{{"id", "f1"},
                     {"name", "forget"},
                     {"arguments", R"({"what":"Mira Shah"})"},
                     {"client_side", true}}}}};
  server.on_type("Settings", {call.dump()});
  Child app({"--headless"}, {"NIMBO_PROXY_URL=http://127.0.0.1:" + std::to_string(server.port()),
                             "PULSE_SERVER=" + pulse.server(), "PULSE_SOURCE=micbus.monitor"});
  PageDriver page(home, app);
  auto seen = page.run_driver("drive_forget_review.mjs");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["before"], json::array({"Mira Shah"})) << seen.dump(2);
  for (const char* round : {"first", "second"}) {
    EXPECT_EQ(seen[round]["title"], "Forget Mira Shah?") << seen.dump(2);
    const auto& labels = seen[round]["labels"];
    EXPECT_NE(std::find(labels.begin(), labels.end(), json("Messages: kept, no longer attributed to them (1)")),
              labels.end())
        << seen.dump(2);
  }
  EXPECT_EQ(seen["afterCancel"], json::array({"Mira Shah"})) << seen.dump(2);
  EXPECT_EQ(seen["afterForget"], json::array()) << seen.dump(2);

  // The tool told the agent where the review is, each time.
  size_t told = 0;
  for (const auto& f : server.frames()) {
    if (f.binary || f.text.find("\"FunctionCallResponse\"") == std::string::npos) continue;
    EXPECT_EQ(json::parse(f.text)["content"],
              "A review for \"Mira Shah\" (person) is on screen listing everything that would be removed. Nothing is "
              "forgotten until the user confirms it there. Tell them to look at the screen; do not describe the list.");
    ++told;
  }
  EXPECT_EQ(told, 2u);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
  auto db = storage::Storage::open();
  EXPECT_EQ(one(db, "SELECT count(*) FROM people WHERE id = 'p1'"), "0");
  EXPECT_EQ(one(db, "SELECT count(*) FROM messages WHERE conversation_id = 'c1' AND person_id IS NULL"), "1");
}

}  // namespace
