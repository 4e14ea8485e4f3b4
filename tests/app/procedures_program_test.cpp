// The playbook through the real program: three messages the user sent in
// one WhatsApp thread and no earlier learning, so the start-up due check
// runs a pass that learns their style, embeds it and tells the windows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/db_lock.h"
#include "storage/conversations/conversations.h"
#include "storage/storage.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::Reply;

storage::NewMessage sent(std::string_view text, int64_t ts) {
  storage::NewMessage m;
  m.direction = "outgoing";
  m.text = std::string(text);
  m.ts_utc = ts;
  m.source_event_id = 1;
  return m;
}

std::string chat_reply(const std::string& content) {
  return json{{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})},
              {"model", "gpt-test"}}
      .dump();
}

TEST(ProceduresProgram, StartUpLearnsAStyleFromThreeSentMessages) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const int64_t t0 = vclock::get().now_ms() - 5 * 3'600'000;
  {
    auto db = storage::Storage::open();
    db.set_bool_setting("first_run_complete", true);
    auto mum = storage::upsert_conversation(db, "WhatsApp", "WhatsApp|Mum", "Mum", std::nullopt, t0);
    ASSERT_TRUE(mum);
    ASSERT_TRUE(*storage::insert_message_full(db, *mum, sent("ok see you at six", t0)));
    ASSERT_TRUE(*storage::insert_message_full(db, *mum, sent("on my way now", t0 + 600'000)));
    ASSERT_TRUE(*storage::insert_message_full(db, *mum, sent("thanks, love you", t0 + 1'200'000)));
  }

  json embedding = json::array({1.0, 0.0, 0.0});
  testsupport::LoopbackServer model{std::chrono::seconds(120)};
  model.set_fallback(Reply::json(503, R"({"error":{"message":"not scripted"}})"));
  // Held until the test listens on /events, so the event cannot pass unseen.
  model.route("/v1/chat/completions", "procedure",
              Reply::stream(200, {{"Content-Type", "application/json"}})
                  .gate()
                  .piece(chat_reply(R"({"operations": [{"op": "add", "kind": "style", "scope": "WhatsApp",
                      "title": "Short lowercase lines", "evidence": ["M1", "M2", "M3"]}]})")));
  model.route("/v1/embeddings", "embedding",
              Reply::json(200, json{{"data", json::array({{{"index", 0}, {"embedding", embedding}}})}}.dump()));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-procedures",
                               "NIMBO_PROXY_URL=" + backend.base_url()});
  const uint16_t port = ready_port(child);
  EventStream events(port, token_of(home));
  model.open_gate();
  child.wait_for(R"(\[procedures\] learned style pr_[0-9a-f]{12}: )");
  child.wait_for(R"(\[procedures\] pass: \+1 added, 0 reinforced, 0 revised, 0 contradicted, 0 retired, 0 dropped)");
  events.read_until("procedures-changed", std::chrono::seconds(90));
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  std::vector<std::string> asked;
  for (const auto& r : model.requests())
    if (auto p = r.header("x-nimbo-purpose"); p && (*p == "procedure" || *p == "embedding")) {
      asked.push_back(*p);
      if (*p == "embedding") { EXPECT_NE(r.body.find("Short lowercase lines"), std::string::npos) << r.body; }
    }
  EXPECT_EQ(asked, (std::vector<std::string>{"procedure", "embedding"}));

  auto db = storage::Storage::open();
  auto guard = db_lock::lock(db.db());
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(guard.conn(),
                               "SELECT p.confidence, p.status, (SELECT count(*) FROM procedure_evidence e WHERE "
                               "e.procedure_id = p.id) FROM procedures p",
                               -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "tentative");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "active");
  EXPECT_EQ(sqlite3_column_int64(st, 2), 3);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
}

}  // namespace
