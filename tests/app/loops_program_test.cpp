// The manual loop scan through the real program: a seeded one-to-one chat
// becomes one loop, the scan reports it, and the closing pass is queued.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/child.h"
#include "core/clock.h"
#include "memory/vector_store.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::Reply;

// The embedding answer every text gets: one fixed unit vector.
Reply one_vector() {
  json vector = json::array();
  for (size_t i = 0; i < vector_store::kWidth; ++i) vector.push_back(i == 0 ? 1.0 : 0.0);
  return Reply::json(200, json{{"data", {{{"object", "embedding"}, {"index", 0}, {"embedding", vector}}}},
                               {"usage", {{"prompt_tokens", 10}}}}
                              .dump());
}

// The program started headless against the loopback model, ready for
// commands.
struct Program {
  Child child;
  uint16_t port = 0;
  std::string token;

  Program(const testsupport::TempHome& home, const testsupport::LoopbackServer& model,
          const testsupport::LoopbackServer& backend)
      : child({"--headless"}, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-loops",
                               "NIMBO_PROXY_URL=" + backend.base_url()}) {
    port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    child.wait_for(R"(\+\d+ ms setup ends)");
    std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
  }

  Response invoke(const std::string& command) {
    return request(port, http::verb::post, "/invoke/" + command,
                   {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, "{}");
  }
};

TEST(LoopsProgram, ManualScanTurnsAChatIntoOneLoop) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const int64_t now = vclock::get().now_ms();
  {
    auto db = storage::Storage::open();
    // Learned just now, so no learning pass asks the model at start-up.
    db.set_string_setting("procedures_learned_at", std::to_string(now));
    auto id = storage::upsert_conversation(db, "WhatsApp", "whatsapp:priya", "Priya", std::nullopt, now);
    ASSERT_TRUE(id) << id.error();
    const std::string seen = "Priya: Can you send the budget deck by friday?";
    // The message's source event, of an app the event pass does not read.
    const int64_t event = storage::insert_event(db, "Finder", std::nullopt, "Priya", "ax", seen, seen,
                                                static_cast<int64_t>(seen.size()), 0, 0, 0.0)
                              .second;
    storage::NewMessage ask{"Priya", "incoming", "Can you send the budget deck by friday?", now - 120'000, false,
                            event};
    storage::NewMessage answer{std::nullopt, "outgoing", "sure, will send it over", now - 60'000, false, event};
    ASSERT_TRUE(storage::insert_message_full(db, *id, ask));
    ASSERT_TRUE(storage::insert_message_full(db, *id, answer));
  }

  testsupport::LoopbackServer server{std::chrono::seconds(120)};
  server.enqueue_for("extraction",
                     Reply::json(200, chat_reply(R"({"tasks":[{"task":"Send the budget deck to Priya",
                        "confidence":"high","source_line":"[Priya] Can you send the budget deck by friday?"}]})")));
  // The new loop and the chat's events are embedded by the job worker, in
  // one batch or more, as its timing falls: every batch gets its vector.
  server.route("/v1/embeddings", "embedding", one_vector());
  server.enqueue_for("is_broadcast", Reply::json(200, chat_reply(R"({"broadcast": false})")));
  // The worker may run the closing pass before the program stops: it finds
  // nothing settled.
  server.route("/v1/chat/completions", "resolution", Reply::json(200, chat_reply(R"({"resolved":[]})")));
  // The start-up profile rewrite gets nothing to store.
  server.route("/v1/chat/completions", "profile", Reply::json(200, chat_reply("")));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Program program(home, server, backend);
  Child& child = program.child;
  auto r = program.invoke("run_task_extraction_now");
  ASSERT_EQ(r.status, 200) << r.body;
  const json summary = json::parse(r.body);
  EXPECT_EQ(summary["tasks_found"], 1);
  EXPECT_EQ(summary["batches_processed"], 1);
  EXPECT_EQ(summary["errors"], 0);
  child.wait_for(R"(\[tasks\] manual scan result: .* tasks_found=1 errors=0)");
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  auto db = storage::Storage::open();
  auto loops = storage::list_tasks(db);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].description, "Send the budget deck to Priya");
  // The worker may already have run the closing pass, so count the job in
  // whatever state it has reached: exactly one was queued.
  int64_t resolve_jobs = 0;
  for (const auto& stat : storage::job_stats(db))
    if (stat.kind == "resolve_tasks") resolve_jobs += stat.count;
  EXPECT_EQ(resolve_jobs, 1);
}

// A promise seen in a Linux app reaches the loop finder as it does from the
// app the Linux one stands for: Thunderbird as Mail, a page in Firefox ESR as
// a browser page of a chat site.
TEST(LoopsProgram, LinuxAppsReachTheLoopFinderAsTheirTwinsDo) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  struct Case {
    const char* app;
    const char* title;
  } cases[] = {{"Mail", "Design doc review"},
               {"Thunderbird", "Design doc review - Mozilla Thunderbird"},
               {"firefox-esr", "design-review | Slack - Mozilla Firefox"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app);
    testsupport::TempHome home;
    {
      auto db = storage::Storage::open();
      const std::string seen = "Sam: please review the design doc by Monday";
      storage::insert_event(db, c.app, std::nullopt, c.title, "ax", seen, seen, static_cast<int64_t>(seen.size()), 0,
                            0, 0.0);
    }
    testsupport::LoopbackServer server{std::chrono::seconds(120)};
    server.enqueue_for("extraction",
                       Reply::json(200, chat_reply(R"({"tasks":[{"task":"Review the design doc for Sam",
                          "confidence":"high","source_line":"Sam: please review the design doc by Monday"}]})")));
    server.route("/v1/embeddings", std::nullopt, one_vector());
    server.route("/v1/chat/completions", "is_broadcast", Reply::json(200, chat_reply(R"({"broadcast": false})")));
    server.route("/v1/chat/completions", "resolution", Reply::json(200, chat_reply(R"({"resolved":[]})")));
    server.route("/v1/chat/completions", "profile", Reply::json(200, chat_reply("")));
    testsupport::LoopbackServer backend{std::chrono::seconds(120)};
    backend.set_fallback(Reply::json(200, R"({"features":{}})"));
    Program program(home, server, backend);
    auto r = program.invoke("run_task_extraction_now");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["tasks_found"], 1) << r.body;
    // The reading choice offers a captured browser as it does any other
    // captured app, beside its sites.
    r = program.invoke("reading_choice");
    ASSERT_EQ(r.status, 200) << r.body;
    bool listed = false;
    const auto choice = json::parse(r.body);
    for (const auto& a : choice["apps"]) listed = listed || a["id"] == c.app;
    EXPECT_TRUE(listed) << r.body;
    EXPECT_EQ(program.child.stop(SIGTERM), 0) << program.child.output();
    auto db = storage::Storage::open();
    auto loops = storage::list_tasks(db);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].description, "Review the design doc for Sam");
  }
}

}  // namespace
