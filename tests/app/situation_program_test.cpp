// The situation pass through the real program: started headless in a
// throwaway HOME with a person, their one-to-one chat and a queued pass
// after a call; the loopback model quotes the reader's promise, which
// becomes a loop the windows hear about.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/db_lock.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/db_cell.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::Reply;

TEST(SituationProgram, AQuotedPromiseAfterACallBecomesALoop) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const int64_t now = vclock::get().now_ms();
  {
    auto db = storage::Storage::open();
    {
      auto guard = db_lock::lock(db.db());
      ASSERT_EQ(sqlite3_exec(guard.conn(),
                             "INSERT INTO people (id, display_name, kind, created_at) VALUES "
                             "('p-ana', 'Ana Lima', 'person', 1);"
                             "INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES "
                             "('p-ana', 'Slack', 'Ana Lima')",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    auto id = storage::upsert_conversation(db, "Slack", "Slack|Ana Lima", "Ana Lima", std::nullopt, now);
    ASSERT_TRUE(id) << id.error();
    const std::string said = "I'll send you the deck tomorrow";
    // The line's source event, of an app the event pass does not read.
    const int64_t event = storage::insert_event(db, "Finder", std::nullopt, "Ana Lima", "ax", said, said,
                                                static_cast<int64_t>(said.size()), 0, 0, 0.0)
                              .second;
    storage::NewMessage line{std::nullopt, "outgoing", said, now - 60'000, false, event};
    ASSERT_TRUE(storage::insert_message_full(db, *id, line));
    storage::enqueue_job_with_priority(db, "situation", json{{"person_id", "p-ana"}, {"trigger", "call:m1"}}, now, 0);
  }

  json embedding = json::array();
  for (int i = 0; i < 1536; ++i) embedding.push_back(i == 0 ? 1.0 : 0.0);
  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  server.route("/v1/embeddings", std::nullopt,
               Reply::json(200, json{{"data", json::array({{{"index", 0}, {"embedding", embedding}}})}}.dump()));
  server.route("/v1/chat/completions", "is_broadcast", Reply::json(200, chat_reply(R"({"broadcast": false})")));
  // Held until the test listens for window events.
  Reply answer = Reply::json(
      200, chat_reply(R"({"summary":"Sam owes Ana the deck.","new":[{"text":"Send Ana the deck","whose":"mine",
        "due":"tomorrow","quote":"send you the deck tomorrow","from":"M1"}],"next":[]})"));
  answer.steps.insert(answer.steps.begin(), Reply::Step{Reply::Step::Kind::Gate, "", {}});
  server.route("/v1/chat/completions", "situation", answer);
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-situation",
                               backend_env(backend)[0]});
  const uint16_t port = ready_port(child);  // the token file exists from here on
  EventStream events(port, token_of(home));
  server.open_gate();
  events.read_until("tasks-changed");
  child.wait_for(R"(\[jobs\] #\d+ situation done in)");
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  auto db = storage::Storage::open();
  EXPECT_EQ(one(db, "SELECT count(*) FROM tasks"), "1");
  EXPECT_EQ(one(db, "SELECT description, status, origin, kind, person_id, contact FROM tasks"),
            "Send Ana the deck|open|situation|task|p-ana|Ana Lima");
  EXPECT_EQ(one(db, "SELECT trigger, applied FROM situation_runs"),
            "call:m1|closed 0, asked 0, opened 1, next 0, dropped 0");
}

}  // namespace
