// Closing a loop through the real program: a queued resolve_tasks job for a
// seeded chat runs on the worker, the fake model names the loop done, and
// the loop is closed automatically.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/child.h"
#include "core/clock.h"
#include "storage/conversations/conversations.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "storage/world/world.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::Reply;

TEST(ResolveProgram, QueuedResolutionClosesTheLoop) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const int64_t now = vclock::get().now_ms();
  std::string loop_id;
  {
    auto db = storage::Storage::open();
    // Learned just now, so no learning pass asks the model at start-up.
    db.set_string_setting("procedures_learned_at", std::to_string(now));
    auto id = storage::upsert_conversation(db, "WhatsApp", "whatsapp:priya", "Priya", std::nullopt, now);
    ASSERT_TRUE(id) << id.error();
    storage::NewTask loop;
    loop.description = "Send the budget deck to Priya";
    loop.source_app_name = "WhatsApp";
    loop.source_window_title = "Priya";
    loop.source_snippet = "Can you send the budget deck by friday?";
    loop.confidence = "high";
    loop.at = now - 600'000;
    loop_id = storage::insert_task_at(db, loop).id;
    storage::NewMessage sent{std::nullopt, "outgoing", "sent the budget deck just now", now - 60'000, false, 0};
    ASSERT_TRUE(storage::insert_message_full(db, *id, sent));
    // Due a little later, so the event stream below is listening by then.
    storage::enqueue_job_debounced(db, "resolve_tasks", json{{"conversation_id", *id}}, now + 4'000);
    // The rest of the background work that closes loops runs too: the
    // chat's world digest, a mail no item watches and the world pass.
    storage::enqueue_job(db, "world_digest", json{{"conversation_id", *id}}, now + 4'000);
    storage::enqueue_job(db, "resolve_mail", json{{"sender", "Acme"}, {"text", "Paid"}, {"ts", now}}, now + 4'000);
    storage::enqueue_job(db, "reconcile_world", json::object(), now + 4'000);
  }

  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  server.enqueue_for("resolution", Reply::json(200, chat_reply(R"({"resolved":[{"task_id":")" + loop_id +
                                                               R"(","evidence":"sent the budget deck just now",
                                                               "understanding":"The deck went to Priya."}]})")));
  // The second-opinion audit queued after the close agrees with it.
  server.enqueue_for("review", Reply::json(200, chat_reply(R"({"holds_up": true, "objection": "It was sent."})")));
  server.enqueue_for("world", Reply::json(200, chat_reply(R"({"entities": [{"name": "Budget deck", "kind": "thing",
                                                            "summary": "The deck Priya asked for"}]})")));
  // The start-up profile rewrite gets nothing to store.
  server.route("/v1/chat/completions", "profile", Reply::json(200, chat_reply("")));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-loops",
                               "NIMBO_PROXY_URL=" + backend.base_url(), "VELLORY_LOG_CONTENT=1"});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
  EventStream events(port, token);
  events.read_until("tasks-changed");
  child.wait_for(R"(\[resolution\] auto-completed Send the budget deck to Priya -- sent the budget deck just now)");
  for (const char* kind : {"world_digest", "resolve_mail", "reconcile_world"})
    child.wait_for(fmt::format(R"(\[jobs\] #\d+ {} done in )", kind));
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
  for (const char* kind : {"resolve_tasks", "world_digest", "resolve_mail", "reconcile_world"})
    EXPECT_EQ(child.output().find(fmt::format("{} waits for a later build", kind)), std::string::npos) << kind;

  auto db = storage::Storage::open();
  auto loop = storage::get_task(db, loop_id);
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->status, "done");
  EXPECT_EQ(loop->completed_by, "auto");
  EXPECT_EQ(loop->completion_understanding, "The deck went to Priya.");
  EXPECT_EQ(storage::world_entities_for(db, {"budget"}, 8).size(), 1u);
}

}  // namespace
