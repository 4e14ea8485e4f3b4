// The audits of closures and dismissals: the resolution reply reader, the
// queueing of audit jobs, and both audits against a loopback model server
// on a real store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/dismiss_task.h"
#include "core/json.h"
#include "core/log.h"
#include "jobs/dispatch.h"
#include "jobs/worker.h"
#include "memory/vector_store.h"
#include "loops/dismissal.h"
#include "loops/resolution_audit.h"
#include "loops/resolution_reply.h"
#include "loops_fixture.h"
#include "storage/conversations/conversations.h"
#include "storage/jobs/jobs.h"
#include "storage/people/people.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using resolution::Closure;

TEST(ResolutionReply, Table) {
  const std::vector<std::string> open = {"t1", "t2"};
  const std::string long_evidence(1000, 'e');
  struct Case {
    const char* name;
    std::string reply;
    std::vector<Closure> want;
  } cases[] = {
      {"prose before the object",
       R"(Here you go: {"resolved":[{"task_id":"t1","evidence":"sent it, check your inbox","understanding":" Sent. "}]})",
       {{"t1", "sent it, check your inbox", "Sent."}}},
      {"trailing fence", "```json\n{\"resolved\":[{\"task_id\":\"t1\",\"evidence\":\"sent\"}]}\n```", {}},
      {"remark after the object", R"({"resolved":[{"task_id":"t1","evidence":"sent"}]} done.)", {}},
      {"no resolved key", R"({"closed":[]})", {}},
      {"numeric task_id", R"({"resolved":[{"task_id":1,"evidence":"sent"}]})", {}},
      {"duplicate key in an item", R"({"resolved":[{"task_id":"t1","task_id":"t2","evidence":"sent"}]})", {}},
      {"id trimmed, unknown id dropped",
       R"({"resolved":[{"task_id":" t2 ","evidence":"paid"},{"task_id":"t9","evidence":"paid"}]})",
       {{"t2", "paid", ""}}},
      {"first usable item per loop wins",
       R"({"resolved":[{"task_id":"t1","evidence":"a"},{"task_id":"t1","evidence":"much better evidence"}]})",
       {{"t1", "a", ""}}},
      {"a dropped first item lets the second count",
       R"({"resolved":[{"task_id":"t1","evidence":"  "},{"task_id":"t1","evidence":null},{"task_id":"t1","evidence":"b"}]})",
       {{"t1", "b", ""}}},
      {"null fields are none",
       R"({"resolved":[{"task_id":null,"evidence":"x"},{"task_id":"t2","evidence":"x","understanding":null,"extra":5}]})",
       {{"t2", "x", ""}}},
      {"evidence that only acknowledges or promises",
       R"({"resolved":[{"task_id":"t1","evidence":"ok 👍"},{"task_id":"t2","evidence":"will send tomorrow"}]})", {}},
      {"evidence cut to 300 characters",
       R"({"resolved":[{"task_id":"t1","evidence":")" + long_evidence + R"("}]})",
       {{"t1", std::string(300, 'e'), ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolution::parse_resolution_reply(c.reply, open), c.want) << c.name;
}

TEST(ResolutionReply, LogLinesOfUnusableReplies) {
  {
    vlog::Capture cap;
    EXPECT_TRUE(resolution::parse_resolution_reply("  nothing here ", {"t1"}).empty());
    EXPECT_NE(cap.text().find("[resolution] could not parse response -- no JSON object found: "), std::string::npos);
  }
  {
    vlog::Capture cap;
    EXPECT_TRUE(resolution::parse_resolution_reply(R"({"resolved": []})", {"t1"}).empty());
    EXPECT_EQ(cap.text(), "");
  }
  {
    vlog::Capture cap;
    EXPECT_TRUE(resolution::parse_resolution_reply(R"({"resolved": 3})", {"t1"}).empty());
    EXPECT_NE(cap.text().find("[resolution] could not parse response -- "), std::string::npos);
  }
}

class AuditQueueTest : public loops_test::LoopsDbTest {
 protected:
  std::vector<std::string> due_after(std::string_view kind) {
    std::vector<std::string> out;
    auto guard = db_lock::lock(s.db());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(guard.conn(), "SELECT run_after FROM jobs WHERE kind = ?1 ORDER BY id", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, kind.data(), static_cast<int>(kind.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) out.push_back(std::to_string(sqlite3_column_int64(st, 0) - kNow));
    sqlite3_finalize(st);
    return out;
  }
};

TEST_F(AuditQueueTest, AuditsAreSpacedAndNeverQueuedTwice) {
  resolution::queue_audit(s, "a");
  resolution::queue_audit(s, "b");
  resolution::queue_audit(s, "c");
  resolution::queue_audit(s, "b");
  EXPECT_EQ(due_after("audit_resolution"), (std::vector<std::string>{"0", "45000", "90000"}));
  EXPECT_EQ(one("SELECT payload FROM jobs WHERE id = (SELECT min(id) FROM jobs)"), R"({"task_id":"a"})");
  // A claimed audit no longer counts as waiting.
  ASSERT_TRUE(storage::claim_next_job(s, kNow));
  resolution::queue_audit(s, "a");
  EXPECT_EQ(due_after("audit_resolution").back(), "90000");
}

TEST_F(AuditQueueTest, ALongQueueWaitsThirtyMinutesAtMost) {
  for (int i = 0; i < 41; ++i) storage::enqueue_job(s, "audit_resolution", {{"task_id", std::to_string(i)}}, kNow);
  resolution::queue_audit(s, "next");
  EXPECT_EQ(due_after("audit_resolution").back(), "1800000");
  // Dismissal audits are not spaced.
  tasks::queue_classify_dismissal(s, "x");
  tasks::queue_classify_dismissal(s, "y");
  EXPECT_EQ(due_after("classify_dismissal"), (std::vector<std::string>{"0", "0"}));
}

// A loop closed on evidence, its conversation, and a signed-in model.
class ResolutionAuditTest : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    sign_in_with_key();
    storage::learn_self_identities(s, {"Sam"});
  }
  void closed_loop(const std::string& id, const std::string& title = "Priya") {
    add(id, "Send Priya the deck",
        fmt::format("status = 'done', completed_by = 'auto', completion_evidence = 'here is the deck', "
                    "completed_at = {}",
                    kNow + 5000),
        kNow, "WhatsApp", title);
  }
  void message(const std::string& title, const std::string& sender, const std::string& direction,
               const std::string& text, int64_t ts) {
    auto conv = storage::upsert_conversation(s, "WhatsApp", title, title, std::nullopt, ts);
    ASSERT_TRUE(conv) << conv.error();
    storage::NewMessage m;
    if (!sender.empty()) m.sender = sender;
    m.direction = direction;
    m.text = text;
    m.ts_utc = ts;
    m.ts_is_real = true;
    ASSERT_TRUE(storage::insert_message_full(s, *conv, m));
  }
  int64_t count(const std::string& sql) { return std::stoll(one(sql)); }
  std::string user_text(size_t i = 0) {
    auto body = jsonx::json::parse(server.requests().at(i).body);
    return body["messages"][1]["content"].get<std::string>();
  }
};

TEST_F(ResolutionAuditTest, ADisputedClosureStaysDoneWithASignalAndAnExample) {
  closed_loop("t1");
  message("Priya", "Priya", "incoming", "can you send the deck?", kNow - 1);  // before created_at - 1: left out
  message("Priya", "Priya", "incoming", "Sam, can you send the deck?", kNow);
  message("Priya", "", "outgoing", "here is the deck", kNow + 5000);
  message("Priya", "Priya", "incoming", "thanks!", kNow + 6000);  // after the close: left out
  server.enqueue_for("review", testsupport::Reply::json(
      200, chat_reply(R"({"holds_up": false, "objection": "  No file was attached.  "})")));
  vlog::Capture cap;
  ASSERT_TRUE(resolution::audit_resolution(s, "t1"));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-nimbo-purpose"), "review");
  auto body = jsonx::json::parse(server.requests()[0].body);
  EXPECT_EQ(body["messages"][0]["content"], std::string(resolution::kAuditPrompt));
  EXPECT_EQ(body["response_format"], jsonx::json({{"type", "json_object"}}));
  // The reader's own names read as "You".
  const std::string context = "[Priya] You, can you send the deck?\n[You] here is the deck";
  EXPECT_EQ(user_text(), "TASK: Send Priya the deck\n\nEVIDENCE: here is the deck\n\nCONTEXT:\n" + context);
  EXPECT_EQ(status("t1"), "done");
  EXPECT_EQ(one("SELECT kind, description, evidence, source_app_name, source_window_title, reasoning, confirmed "
                "FROM review_signals WHERE task_id = 't1'"),
            "disputed_resolution|Send Priya the deck|here is the deck|WhatsApp|Priya|No file was attached.|NULL");
  EXPECT_EQ(one("SELECT kind, app_name, conversation_id, input_json, model_output, model_id, prompt_version, "
                "trace_json, label_json, label_source, provenance, split FROM training_examples"),
            "resolution|WhatsApp|NULL|" +
                jsonx::dump(nlohmann::ordered_json{
                    {"task", "Send Priya the deck"}, {"evidence", "here is the deck"}, {"context", context}}) +
                R"(|{"resolved":true}|gpt-5.6-terra|NULL|NULL|{"resolved":false,"objection":"No file was attached."}|model_audit|resolution audit|train)");
  EXPECT_NE(cap.text().find("[resolution] audit disputes "), std::string::npos);
}

TEST_F(ResolutionAuditTest, AClosureThatHoldsUpLeavesOnlyAnExample) {
  closed_loop("t1", "NULL");
  // Without a window title the conversation titled with the app is read.
  message("WhatsApp", "Priya", "incoming", "deck please", kNow + 10);
  server.enqueue_for("review", testsupport::Reply::json(200, chat_reply(R"({"holds_up": true, "objection": "None applies."})")));
  ASSERT_TRUE(resolution::audit_resolution(s, "t1"));
  EXPECT_EQ(user_text(), "TASK: Send Priya the deck\n\nEVIDENCE: here is the deck\n\nCONTEXT:\n[Priya] deck please");
  EXPECT_EQ(count("SELECT count(*) FROM review_signals"), 0);
  EXPECT_EQ(one("SELECT label_json FROM training_examples"), R"({"resolved":true,"objection":"None applies."})");
}

TEST_F(ResolutionAuditTest, LoopsNoLongerClosedOnEvidenceAreNotAudited) {
  add("open", "Open loop");
  add("manual", "By hand", "status = 'done', completed_by = 'manual', completion_evidence = 'x', completed_at = 1");
  add("noevidence", "No evidence", "status = 'done', completed_by = 'auto', completed_at = 1");
  for (const char* id : {"missing", "open", "manual", "noevidence"}) EXPECT_TRUE(resolution::audit_resolution(s, id));
  EXPECT_EQ(server.request_count(), 0u);
}

// Every message goes in while they fit 60 messages and 9,000 characters;
// past that the opening (with the request that made the loop) and the
// newest are kept, and the gap says how many messages it holds.
TEST_F(ResolutionAuditTest, TheContextKeepsTheOpeningAndTheNewestMessages) {
  auto ann = [](std::string text) { return storage::Message{.sender = "Ann", .direction = "incoming", .text = text}; };
  std::vector<storage::Message> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(ann(fmt::format("m{}", i)));
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += fmt::format("[Ann] m{}\n", i);
  expected += "[... 40 messages left out ...]";
  for (int i = 50; i < 100; ++i) expected += fmt::format("\n[Ann] m{}", i);

  std::vector<storage::Message> sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back(ann(fmt::format("m{}", i)));
  std::string all;
  for (int i = 0; i < 60; ++i) all += fmt::format("{}[Ann] m{}", i ? "\n" : "", i);

  std::vector<storage::Message> request_then_long = {ann("send the deck please"), ann(std::string(4000, 'a')),
                                                      ann(std::string(4000, 'a'))};
  for (int i = 0; i < 3; ++i) request_then_long.push_back(ann(std::string(2000, 'b')));
  request_then_long.push_back(ann("here it is"));

  const std::string x(5000, 'x');
  struct Case {
    const char* name;
    std::vector<storage::Message> messages;
    std::string context;
  } cases[] = {
      {"sixty short ones, all of them", sixty, all},
      {"a hundred: the first ten and the newest fifty", hundred, expected},
      {"the request, the long middle left out, the newest that fit",
       request_then_long,
       "[Ann] send the deck please\n[... 2 messages left out ...]\n[Ann] " + std::string(2000, 'b') + "\n[Ann] " +
           std::string(2000, 'b') + "\n[Ann] " + std::string(2000, 'b') + "\n[Ann] here it is"},
      {"a long first message is cut to its start",
       {ann(x), ann(x), ann("last")},
       "[Ann] " + x.substr(0, 2994) + "\n[Ann] " + x + "\n[Ann] last"},
      {"a long newest message keeps its end",
       {ann("ask"), ann(std::string(20000, 'z'))},
       "[Ann] ask\n" + std::string(8989, 'z')},
  };
  for (const auto& c : cases) EXPECT_EQ(resolution::audit_context(c.messages, {}), c.context) << c.name;
}

// Replies that end the job without writing anything, and failures that
// leave it to be tried again.
TEST_F(ResolutionAuditTest, MalformedRepliesAndFailedCalls) {
  closed_loop("t1");
  const jsonx::json contents[] = {"it holds up",
                                  "```json\n{\"holds_up\":true,\"objection\":\"x\"}\n```",
                                  R"({"holds_up":"no","objection":"x"})",
                                  R"({"holds_up":false,"objection":"  "})",
                                  R"({"holds_up":false})",
                                  nullptr};
  for (const auto& content : contents) {
    jsonx::json reply = {{"id", "x"},
                         {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
    server.enqueue_for("review", testsupport::Reply::json(200, reply.dump()));
    vlog::Capture cap;
    EXPECT_TRUE(resolution::audit_resolution(s, "t1")) << content;
  }
  EXPECT_EQ(server.request_count(), 6u);
  EXPECT_EQ(count("SELECT count(*) FROM training_examples"), 0);

  // A failed call fails the job, which the worker queues again.
  server.enqueue_for("review", testsupport::Reply::json(500, R"({"error":{"message":"boom"}})"));
  resolution::queue_audit(s, "t1");
  auto vectors = vector_store::VectorStore::open(dir.path());
  jobs::Worker worker(jobs::Context{s, vectors, &app}, jobs::WorkerDeps{&clock, nullptr});
  EXPECT_EQ(worker.pass(), jobs::Worker::Pass::Ran);
  EXPECT_EQ(one("SELECT status, attempts FROM jobs WHERE kind = 'audit_resolution'"), "queued|1");
  EXPECT_EQ(count("SELECT count(*) FROM training_examples") + count("SELECT count(*) FROM review_signals"), 0);

  unsetenv("OPENAI_API_KEY");
  auto r = resolution::audit_resolution(s, "t1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not signed in, so review cannot run -- sign in under Settings");
}

class DismissalTest : public ResolutionAuditTest {
 protected:
  void dismissed(const std::string& id) {
    add(id, "Send Priya the deck", "status = 'dismissed', source_line = '[Priya] deck?'", kNow, "WhatsApp", "Priya",
        "[Priya] can you send the deck?");
  }
};

TEST_F(DismissalTest, VerdictsAndWhatEachLeaves) {
  dismissed("t1");
  dismissed("t2");
  dismissed("t3");
  server.enqueue_for("review", testsupport::Reply::json(200, chat_reply(R"({"accurate":"Uncertain","reason":" Hard to tell. "})")));
  server.enqueue_for("review", testsupport::Reply::json(200, chat_reply(R"({"accurate":false,"reason":"Priya owes it."})")));
  server.enqueue_for("review", testsupport::Reply::json(200, chat_reply(R"({"accurate":true,"reason":"She asked."})")));
  ASSERT_TRUE(tasks::classify_dismissal(s, "t1"));
  ASSERT_TRUE(tasks::classify_dismissal(s, "t2"));
  ASSERT_TRUE(tasks::classify_dismissal(s, "t3"));
  EXPECT_EQ(server.requests()[0].header("x-nimbo-purpose"), "review");
  auto body = jsonx::json::parse(server.requests()[0].body);
  EXPECT_EQ(body["messages"][0]["content"], std::string(tasks::kDismissalPrompt));
  EXPECT_EQ(user_text(), "TASK: Send Priya the deck\n\nCONTEXT: [Priya] can you send the deck?");
  EXPECT_EQ(one("SELECT dismissal_classification, dismissal_reasoning FROM tasks WHERE id = 't1'"),
            "uncertain|Hard to tell.");
  EXPECT_EQ(one("SELECT kind, evidence, source_app_name, source_window_title, reasoning FROM review_signals "
                "WHERE task_id = 't1'"),
            "dismissed_error|[Priya] can you send the deck?|WhatsApp|Priya|uncertain: Hard to tell.");
  EXPECT_EQ(one("SELECT dismissal_classification FROM tasks WHERE id = 't2'"), "genuine_error");
  EXPECT_EQ(one("SELECT reasoning FROM review_signals WHERE task_id = 't2'"), "Priya owes it.");
  EXPECT_EQ(one("SELECT dismissal_classification FROM tasks WHERE id = 't3'"), "correct_unwanted");
  EXPECT_EQ(count("SELECT count(*) FROM review_signals WHERE task_id = 't3'"), 0);
  EXPECT_EQ(one("SELECT kind, app_name, task_id, input_json, label_json, model_id, label_source, provenance "
                "FROM training_examples"),
            "surface_decision|WhatsApp|t3|"
            R"({"task":"Send Priya the deck","context":"[Priya] can you send the deck?","app":"WhatsApp",)"
            R"("window":"Priya","line":"[Priya] deck?"}|{"surface":false,"why":"She asked."}|gpt-5.6-terra|)"
            "explicit|user dismissed a correctly-extracted task");
}

TEST_F(DismissalTest, UnusableRepliesStoreNothingAndFailuresRetry) {
  dismissed("t1");
  for (const char* reply : {R"({"accurate":true,"reason":""})", R"({"accurate":"maybe","reason":"x"})",
                            R"({"accurate":1,"reason":"x"})", "not json"}) {
    server.enqueue_for("review", testsupport::Reply::json(200, chat_reply(reply)));
    EXPECT_TRUE(tasks::classify_dismissal(s, "t1")) << reply;
  }
  EXPECT_EQ(one("SELECT dismissal_classification FROM tasks WHERE id = 't1'"), "NULL");
  server.enqueue_for("review", testsupport::Reply::json(500, R"({"error":{"message":"boom"}})"));
  EXPECT_FALSE(tasks::classify_dismissal(s, "t1"));
  EXPECT_EQ(count("SELECT count(*) FROM review_signals") + count("SELECT count(*) FROM training_examples"), 0);
}

TEST_F(DismissalTest, DismissingTwiceQueuesOneAuditAndAReopenedLoopIsLeftAlone) {
  add("t1", "Send Priya the deck");
  commands::dismiss_task(app, s, "t1");
  commands::dismiss_task(app, s, "t1");
  EXPECT_EQ(status("t1"), "dismissed");
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'classify_dismissal' AND payload = '{\"task_id\":\"t1\"}'"),
            1);
  EXPECT_EQ(emitted("tasks-changed").size(), 2u);
  exec("UPDATE tasks SET status = 'open' WHERE id = 't1'");
  EXPECT_TRUE(tasks::classify_dismissal(s, "t1"));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(one("SELECT dismissal_classification FROM tasks WHERE id = 't1'"), "NULL");
}

}  // namespace
