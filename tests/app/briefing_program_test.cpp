// The brief on request through the real program: played with the user's
// own key and recorded with channel "request"; the trial brief records
// nothing; without a key or a session nothing is asked of a model.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/db_lock.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using json = nlohmann::json;
using testsupport::Reply;

std::string chat_reply(const std::string& content) {
  return json{{"id", "x"}, {"choices", json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}})}}
      .dump();
}

void seed_loop() {
  auto db = storage::Storage::open();
  storage::NewTask t;
  t.description = "Send Priya the deck";
  t.source_app_name = "WhatsApp";
  t.source_window_title = "Priya";
  t.source_snippet = "[Priya] can you send the deck?";
  t.confidence = "high";
  t.deadline_ts = 1'000'000'000'000;  // long overdue
  storage::insert_task_at(db, t);
}

TEST(BriefingProgram, PlayedOnRequestAndRecorded) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  seed_loop();
  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  server.route("/v1/chat/completions", "briefing",
               Reply::json(200, chat_reply("Good morning -- The deck for Priya is long overdue. Shall I draft it?")));
  // The offer after the brief and anything else asked meanwhile.
  server.set_fallback(Reply::json(200, chat_reply("{}")));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-brief",
                               "NIMBO_PROXY_URL=" + backend.base_url()});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  const std::string token = token_of(home);

  Response played = invoke(port, token, "play_briefing");
  ASSERT_EQ(played.status, 200) << played.body << child.output();
  EXPECT_EQ(played.body, "null");
  Response tried = invoke(port, token, "test_morning_briefing");
  ASSERT_EQ(tried.status, 200) << tried.body << child.output();
  EXPECT_EQ(tried.body, "null");
  size_t briefs = 0;
  for (const auto& r : server.requests()) briefs += r.header("x-nimbo-purpose") == "briefing";
  EXPECT_EQ(briefs, 2u);
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  auto db = storage::Storage::open();
  auto guard = db_lock::lock(db.db());
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(guard.conn(), "SELECT channel, item_key FROM briefing_items", -1, &st, nullptr),
            SQLITE_OK);
  std::vector<std::string> rows;
  while (sqlite3_step(st) == SQLITE_ROW)
    rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "|" +
                   reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  sqlite3_finalize(st);
  ASSERT_EQ(rows.size(), 1u);  // the trial brief recorded nothing
  EXPECT_EQ(rows[0].substr(0, 13), "request|task:");
}

TEST(BriefingProgram, WithoutKeyOrSessionNoModelIsAsked) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  seed_loop();
  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"},
              {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=", "NIMBO_PROXY_URL=" + backend.base_url()});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  Response r = invoke(port, token_of(home), "play_briefing");
  // The page's sentence says where to sign in or add a key; the gateway's own text stays in the log.
  EXPECT_EQ(nlohmann::json::parse(r.body, nullptr, false),
            "Could not write a briefing: Nimbo needs you to sign in first. Sign in under Settings \u203a Account, or "
            "add your own OpenAI key under Settings \u203a Keys.")
      << r.status << " " << r.body;
  // The log line can still be on its way through the pipe after the answer.
  EXPECT_NO_THROW(child.wait_for_text("not signed in, so briefing cannot run -- sign in under Settings", 1, 10s));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
}

}  // namespace
