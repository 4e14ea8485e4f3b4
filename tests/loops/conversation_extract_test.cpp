// Loops found in one conversation's new messages, against a real store and
// a loopback model server scripted per purpose.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "jobs/dispatch.h"
#include "loops/conversation_extract.h"
#include "loops/tasks_pass.h"
#include "loops_fixture.h"
#include "storage/conversations/conversations.h"
#include "storage/jobs/jobs.h"
#include "storage/people/people.h"
#include "memory/vector_store.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using testsupport::Reply;

constexpr int64_t kMin = 60'000;

class ConversationExtraction : public loops_test::LoopsAppTest {
 public:
  void conversation(const std::string& id, const std::string& title, const char* is_group = "NULL",
                    const std::string& app_name = "WhatsApp", int64_t last_extraction = 0) {
    exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                     "last_message_at, last_extraction_ts, is_group) VALUES ('{}', '{}', 'k-{}', '{}', 0, 0, 0, {}, {})",
                     id, app_name, id, title, last_extraction, is_group));
  }
  void message(const std::string& conv, const char* sender, const std::string& direction, const std::string& text,
               int64_t ts, int64_t event = 0) {
    ++hashes;
    auto q = [](const char* s) { return s ? fmt::format("'{}'", s) : std::string("NULL"); };
    exec(fmt::format("INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc, "
                     "source_event_id) VALUES ('{}', {}, '{}', '{}', 'h{}', {}, {})",
                     conv, q(sender), direction, text, hashes, ts, event ? std::to_string(event) : "NULL"));
  }
  int hashes = 0;
  void extraction_reply(const std::string& tasks_json) {
    server.enqueue_for("extraction", Reply::json(200, chat_reply(R"({"tasks":)" + tasks_json + "}")));
  }
  void not_broadcast() { server.enqueue_for("is_broadcast", Reply::json(200, chat_reply(R"({"broadcast": false})"))); }
  std::string user_text(size_t i) {
    auto body = jsonx::parse_strict(server.requests().at(i).body);
    return body ? (*body)["messages"][1]["content"].get<std::string>() : "";
  }
  int64_t watermark(const std::string& id) { return storage::get_conversation_extraction_ts(s, id); }
  std::string jobs_of(const std::string& kind) {
    return one(fmt::format("SELECT COUNT(*) FROM jobs WHERE kind = '{}'", kind));
  }
};

TEST_F(ConversationExtraction, OneToOneChatBecomesALoop) {
  sign_in_with_key();
  conversation("c1", "Priya");
  exec("INSERT INTO events (id, ts_utc, app_name, source_type, content, content_hash, char_count) VALUES "
       "(101, 0, 'WhatsApp', 'ax', 'x', 'x', 1)");
  message("c1", "Priya", "incoming", "Can you send the budget deck by friday?", kNow - 5 * kMin, 101);
  message("c1", "Me", "outgoing", "sure, will send it over", kNow - 4 * kMin);
  extraction_reply(R"([{"task":"Send the budget deck to Priya","confidence":"high",
      "source_line":"[Priya] Can you send the budget deck by friday?"}])");
  not_broadcast();
  vlog::Capture cap;
  auto added = tasks::extract_from_conversation(app, "c1");
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, 1);
  EXPECT_EQ(server.requests()[0].header("x-nimbo-purpose"), "extraction");
  EXPECT_EQ(user_text(0),
            "CONTEXT: Conversation in WhatsApp with Priya:\n[Priya] Can you send the budget deck by friday?\n"
            "[You] sure, will send it over");
  EXPECT_EQ(one("SELECT description, source_app_name, source_window_title, source_event_id, created_at FROM tasks"),
            fmt::format("Send the budget deck to Priya|WhatsApp|Priya|101|{}", kNow - 5 * kMin));
  EXPECT_EQ(jobs_of("resolve_tasks"), "1");
  EXPECT_EQ(watermark("c1"), kNow - 4 * kMin);
  EXPECT_NE(cap.text().find("[tasks] conversation extraction WhatsApp ["), std::string::npos);
  EXPECT_NE(cap.text().find("]: 2 message(s) -> 1 task(s)"), std::string::npos);

  // Nothing new: no model call (an unscripted purpose would fail the test).
  EXPECT_EQ(tasks::extract_from_conversation(app, "c1").value_or(-1), 0);
  EXPECT_NE(cap.text().find("nothing new since the last extraction -- skipped"), std::string::npos);
}

TEST_F(ConversationExtraction, ConversationsNotWorthACall) {
  sign_in_with_key();
  struct Case {
    const char* name;
    std::function<void(ConversationExtraction&)> seed;
    int64_t watermark;
    const char* line;
  } cases[] = {
      {"older than the window",
       [](ConversationExtraction& t) {
         t.conversation("c", "Priya");
         t.message("c", "Priya", "incoming", "Can you send the deck?", kNow - 22 * 86'400'000LL);
       },
       kNow - 22 * 86'400'000LL, "newest message is older than the extraction window -- skipped"},
      {"group without the reader",
       [](ConversationExtraction& t) {
         t.conversation("c", "Launch crew", "1");
         t.message("c", "Bob", "incoming", "Can someone send the deck to the printer?", kNow - kMin);
       },
       kNow - kMin, "1 message(s), nothing addressed to the reader -- skipped"},
      {"nothing substantial",
       [](ConversationExtraction& t) {
         t.conversation("c", "Priya");
         t.message("c", "Priya", "incoming", "haha nice one", kNow - 2 * kMin);
         t.message("c", "Priya", "incoming", "ok cool", kNow - kMin);
       },
       kNow - kMin, "2 message(s), none substantial enough to hold a commitment -- skipped"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM messages; DELETE FROM conversations;");
    c.seed(*this);
    vlog::Capture cap;
    EXPECT_EQ(tasks::extract_from_conversation(app, "c").value_or(-1), 0) << c.name;
    EXPECT_EQ(watermark("c"), c.watermark) << c.name;
    EXPECT_NE(cap.text().find(c.line), std::string::npos) << c.name << "\n" << cap.text();
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ConversationExtraction, WindowKeepsTheHalfHourBeforeAndTheLastSixty) {
  sign_in_with_key();
  conversation("c", "Priya", "0", "WhatsApp", kNow - 40 * kMin);
  message("c", "Priya", "incoming", "an old message well before the window", kNow - 90 * kMin);
  message("c", "Priya", "incoming", "context from the half hour before", kNow - 60 * kMin);
  for (int i = 0; i < 75; ++i)
    message("c", "Priya", "incoming", fmt::format("new message number {} about the plan", i), kNow - 30 * kMin + i);
  extraction_reply("[]");
  vlog::Capture cap;
  EXPECT_EQ(tasks::extract_from_conversation(app, "c").value_or(-1), 0);
  const std::string sent = user_text(0);
  EXPECT_EQ(sent.find("an old message"), std::string::npos);
  EXPECT_EQ(sent.find("number 14 about"), std::string::npos);
  EXPECT_NE(sent.find("number 15 about"), std::string::npos);
  EXPECT_NE(cap.text().find("]: 60 message(s) -> 0 task(s)"), std::string::npos);

  // The half hour before the watermark comes along as context.
  exec("UPDATE conversations SET last_extraction_ts = " + std::to_string(kNow - 40 * kMin));
  exec("DELETE FROM messages WHERE text LIKE 'new message%'");
  message("c", "Priya", "incoming", "can you check the numbers?", kNow);
  extraction_reply("[]");
  EXPECT_EQ(tasks::extract_from_conversation(app, "c").value_or(-1), 0);
  EXPECT_NE(user_text(1).find("context from the half hour before"), std::string::npos);
}

TEST_F(ConversationExtraction, CandidatesMustInvolveTheReader) {
  sign_in_with_key();
  storage::learn_self_identities(s, {"Sam"});
  conversation("c", "Priya", "0");
  message("c", "Me", "outgoing", "Can you review the launch plan today?", kNow - 10 * kMin);
  message("c", "Priya", "incoming", "I have the quarterly numbers here", kNow - 9 * kMin);
  message("c", "Priya", "incoming", "Could you send the numbers to finance?", kNow - 8 * kMin);
  message("c", "Priya", "incoming", "the finance team needs them by friday", kNow - 7 * kMin);
  message("c", "Priya", "incoming", "thanks Sam!!", kNow - 6 * kMin);
  extraction_reply(R"([
      {"task":"Review the launch plan","source_line":"[You] Can you review the launch plan today?"},
      {"task":"Call Sam about the plan","source_line":"[Priya] thanks You"},
      {"task":"Book a table for dinner","source_line":"[Priya] dinner at eight"},
      {"task":"Send the numbers to the finance team","source_line":"[Priya] the finance team needs them by friday"},
      {"task":"Forward the admin report to Sam","source_line":"[Priya] Could you send the numbers to finance?"}])");
  not_broadcast();
  vlog::Capture cap;
  EXPECT_EQ(tasks::extract_from_conversation(app, "c").value_or(-1), 1);
  EXPECT_NE(cap.text().find("dropped (the reader is the one asking): "), std::string::npos);
  EXPECT_NE(cap.text().find("dropped (task targets the reader themselves): "), std::string::npos);
  EXPECT_NE(cap.text().find("dropped (source line doesn't verifiably name the reader): "), std::string::npos);
  // The second of a run of Priya's messages is kept when the run's first is
  // a request; a task naming the reader drops on a contact word anywhere in
  // it, so "admin" (holding "dm") drops the report for Sam.
  EXPECT_EQ(one("SELECT group_concat(description, ' / ') FROM (SELECT description FROM tasks ORDER BY description)"),
            "Send the numbers to the finance team");
  EXPECT_EQ(jobs_of("resolve_tasks"), "1");
}

TEST_F(ConversationExtraction, MentionOfNimboUsesTheCommandRequest) {
  sign_in_with_key();
  conversation("c", "Priya", "0");
  message("c", "Priya", "incoming", "the contract draft is in your inbox now", kNow - 2 * kMin);
  message("c", "Me", "outgoing", "@Nimbo, remind me to sign it tonight", kNow - kMin);
  server.enqueue_for("command", Reply::json(200, chat_reply(R"({"tasks":[]})")));
  EXPECT_EQ(tasks::extract_from_conversation(app, "c").value_or(-1), 0);
  EXPECT_EQ(server.requests()[0].header("x-nimbo-purpose"), "command");

  EXPECT_TRUE(tasks::mentions_nimbo("hey @NIMBO"));
  EXPECT_FALSE(tasks::mentions_nimbo("@nimbot please"));
  EXPECT_FALSE(tasks::mentions_nimbo("a@nimbo"));
}

TEST_F(ConversationExtraction, FailedRequestsKeepTheWatermark) {
  conversation("c", "Priya", "0");
  message("c", "Priya", "incoming", "Can you send the deck?", kNow - kMin);
  auto unsigned_in = tasks::extract_from_conversation(app, "c");
  EXPECT_FALSE(unsigned_in);
  sign_in_with_key();
  server.enqueue_for("extraction", Reply::with(500, "boom"));
  EXPECT_FALSE(tasks::extract_from_conversation(app, "c"));
  EXPECT_EQ(watermark("c"), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM tasks"), "0");

  // As a job: the error fails it, and nothing else is queued.
  server.enqueue_for("extraction", Reply::with(500, "boom"));
  auto vectors = vector_store::VectorStore::open(dir.path() / "vectors");
  jobs::Context ctx{s, vectors, &app};
  storage::Job job;
  job.kind = "extract_conversation";
  job.payload = R"({"conversation_id":"c"})";
  EXPECT_FALSE(jobs::run_job(ctx, job));
  EXPECT_EQ(jobs_of("hype_conversation"), "0");
  extraction_reply("[]");
  auto done = jobs::run_job(ctx, job);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, jobs::Outcome::Done);
  EXPECT_EQ(jobs_of("hype_conversation"), "1");
  EXPECT_EQ(jobs_of("world_digest"), "1");
}

TEST_F(ConversationExtraction, ManualScanCountsConversations) {
  sign_in_with_key();
  conversation("a", "Priya", "0");
  message("a", "Priya", "incoming", "Can you send the deck?", kNow - 3 * kMin);
  message("a", "Priya", "incoming", "and the invoice too please", kNow - 2 * kMin);
  conversation("b", "Omar", "0");
  message("b", "Omar", "incoming", "Could you book the venue?", kNow - kMin);
  extraction_reply("[]");
  server.enqueue_for("extraction", Reply::with(500, "boom"));
  vlog::Capture cap;
  auto summary = tasks::run_manual_scan(app);
  EXPECT_EQ(summary.batches, 1);
  EXPECT_EQ(summary.errors, 1);
  EXPECT_NE(cap.text().find("manual scan: conversation extraction failed for "), std::string::npos);
}

}  // namespace
