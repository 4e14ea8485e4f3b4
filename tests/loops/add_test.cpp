// The guarded entry for found loops: its guards as a table, what it stores
// and announces, broadcast verdicts shared within a pass, and concurrent
// writers.
#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"
#include "loops/resolution_guards.h"
#include "loops/tasks.h"
#include "loops_fixture.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
constexpr int64_t kMinute = 60'000;

class AddTest : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    exec("INSERT INTO events (id, ts_utc, app_name, window_title, source_type, content, content_hash, char_count) "
         "VALUES (42, 1, 'WhatsApp', 'Ann', 'ax', 'x', 'h42', 1)");
  }
  std::optional<std::string> add_candidate(const std::string& task, const std::string& snippet,
                                           std::optional<std::string> source_line = std::nullopt,
                                           const std::string& confidence = "high",
                                           tasks::SnippetVerdicts* verdicts = nullptr) {
    tasks::ExtractedTask c;
    c.task = task;
    c.confidence = confidence;
    c.source_line = std::move(source_line);
    c.deadline = "friday";
    c.deadline_ts = kNow + 1000;
    c.reason = "asked";
    return tasks::add_extracted_task(app, s, c, 42, std::nullopt, "WhatsApp", std::string("Ann"), snippet,
                                     kNow - 5000, std::string("WhatsApp"), verdicts);
  }
};

TEST_F(AddTest, GuardsTable) {
  add("open6", "Send the quarterly budget report to finance team");
  add("done59", "Book the meeting room downstairs", "status = 'done'", kNow - 59 * kMinute);
  add("done61", "Order new printer cartridges", "status = 'done'", kNow - 61 * kMinute);
  add("dismissed", "Renew the parking permit", "status = 'dismissed'", kNow - 90LL * 86'400'000);
  add("manual", "Cancel the gym membership", "status = 'done', completed_by = 'manual'", kNow - 90LL * 86'400'000);
  struct Case {
    const char* task;
    const char* snippet;
    std::optional<std::string> source_line;
    const char* line;  // nullptr: added
  } cases[] = {
      {"Call Ann back", "[Ann] call me, never mind actually", std::nullopt, "dropped candidate (broadcast/withdrawal guard)"},
      {"Plan the party", "[Ann] party tonight 🎉🎉🎉🎉", std::nullopt, "dropped candidate (broadcast/withdrawal guard)"},
      {"Pick a slot", "[Ann] what is an ideal time?", std::nullopt, nullptr},
      {"Share the code", "[Ann] share it", std::string("[Ann] [REDACTED:one_time_code]"), "dropped (stands on a one-time code)"},
      {"Check the login", "[Ann] [REDACTED:one_time_code] please check", std::string("[Ann] please check"), nullptr},
      {"budget report finance", "[Ann] the report", std::nullopt, "dropped (similar task already open)"},
      {"Book the meeting room downstairs", "[Ann] room", std::nullopt, "dropped (recent duplicate, including done)"},
      {"Order new printer cartridges", "[Ann] ink", std::nullopt, nullptr},
      {"Renew the parking permit", "[Ann] permit", std::nullopt, nullptr},
      {"Cancel the gym membership", "[Ann] gym", std::nullopt, "dropped (user already closed this task)"},
      {"the and to for", "[Ann] hm", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    vlog::Capture cap;
    auto id = add_candidate(c.task, c.snippet, c.source_line);
    if (c.line) {
      EXPECT_FALSE(id) << c.task;
      EXPECT_NE(cap.text().find(std::string("[tasks] ") + c.line), std::string::npos) << c.task << cap.text();
    } else {
      EXPECT_TRUE(id) << c.task << cap.text();
    }
  }
  // No model was asked: signed out, and the lists decided the rest.
  EXPECT_EQ(server.request_count(), 0u);
}

// The lists catch mail and texts sent to many, by whole words, and let a
// person's own request through though it holds a word such mail uses.
TEST(BroadcastLists, WholeWordsAndRequestsAddressedToTheUser) {
  struct Case {
    const char* text;
    bool broadcast;
  } cases[] = {
      {"Could you send me the deposit receipt for the marlin dock by Thursday?", false},
      {"What is an ideal time for the call?", false},
      {"No hurry, but can you look at the footprint of the new shed?", false},
      {"Can you check if the dealer has the part?", false},
      {"Any deal on the van? Let me know by Friday", false},
      {"Send me your order of the slides before the review", false},
      {"Your receipt for order #4411 is attached.", true},
      {"Hurry! Deal ends tonight.", true},
      {"Your OTP is 482910. Do not share it with anyone.", true},
      {"482910 is your code for signing in", true},
      {"Flat 50% off on all shoes. Shop now!", true},
      {"Can you believe it? 20% off everything, reply STOP to opt out", true},
      {"This is an automated message, please do not reply.", true},
      {"Your parcel is out for delivery today.", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolution::broadcast_by_lists(c.text) == resolution::ListVerdict::Broadcast, c.broadcast) << c.text;
}

TEST_F(AddTest, StoresAnnouncesAndTellsTheWindows) {
  auto id = add_candidate("Send the contract to Ann", "[Ann] can you send the contract?", std::string("[Ann] can you"));
  ASSERT_TRUE(id);
  EXPECT_EQ(one("SELECT description, source_event_id, source_app_name, source_window_title, source_snippet, "
                "deadline_ts, deadline_label, status, confidence, reasoning, created_at, source_line, source_site "
                "FROM tasks WHERE id = '" + *id + "'"),
            fmt::format("Send the contract to Ann|42|WhatsApp|Ann|[Ann] can you send the contract?|{}|friday|open|"
                        "high|asked|{}|[Ann] can you|WhatsApp",
                        kNow + 1000, kNow - 5000));
  EXPECT_EQ(emitted("tasks-changed").size(), 1u);
  auto notices = emitted("notch-notify");
  ASSERT_EQ(notices.size(), 1u);
  auto n = nlohmann::json::parse(notices[0]);
  EXPECT_EQ(n["kind"], "task");
  EXPECT_EQ(n["title"], "Nimbo noticed a task");
  EXPECT_EQ(n["body"], "Send the contract to Ann");

  ASSERT_TRUE(add_candidate("Water the office plants", "[Ann] plants?", std::nullopt, "low"));
  EXPECT_EQ(nlohmann::json::parse(emitted("notch-notify").back())["body"], "Possibly: Water the office plants");
}

TEST_F(AddTest, TheModelJudgesEachSnippetOncePerPass) {
  sign_in_with_key();
  server.enqueue(testsupport::Reply::json(200, chat_reply(R"({"broadcast": true})")));
  server.enqueue(testsupport::Reply::json(200, chat_reply(R"({"broadcast": false})")));
  tasks::SnippetVerdicts pass;
  EXPECT_FALSE(add_candidate("Rate the hotel stay", "[Hotel] tell us how we did?", std::nullopt, "high", &pass));
  EXPECT_FALSE(add_candidate("Answer the hotel survey", "[Hotel] tell us how we did?", std::nullopt, "high", &pass));
  ASSERT_EQ(server.request_count(), 1u);
  auto req = server.requests().front();
  EXPECT_EQ(req.header("x-nimbo-purpose"), "is_broadcast");
  auto body = nlohmann::json::parse(req.body);
  EXPECT_EQ(body["messages"][1]["content"], "MESSAGE: [Hotel] tell us how we did?");
  EXPECT_EQ(body["response_format"]["type"], "json_object");
  // A personal message: the judge says no, the loop is added.
  EXPECT_TRUE(add_candidate("Call Ann about Sunday", "[Ann] call me about sunday", std::nullopt, "high", &pass));
}

TEST_F(AddTest, AFailedJudgementIsNotBroadcast) {
  sign_in_with_key();
  server.enqueue(testsupport::Reply::json(500, R"({"error":"down"})"));
  server.enqueue(testsupport::Reply::json(200, chat_reply("not json")));
  vlog::Capture cap;
  EXPECT_FALSE(resolution::is_broadcast("[Ann] call me"));
  EXPECT_NE(cap.text().find("[resolution] is-broadcast: model call failed: "), std::string::npos);
  EXPECT_FALSE(resolution::is_broadcast("[Ann] call me"));
  EXPECT_TRUE(resolution::is_request_withdrawn("  Koi baat nahi, rehne do "));
  EXPECT_TRUE(resolution::is_broadcast("On behalf of the board, welcome"));
}

TEST_F(AddTest, ConcurrentWritersAddOneLoop) {
  std::vector<std::thread> threads;
  std::atomic<int> added{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (add_candidate("Call the plumber about the leak", "[Ann] call the plumber")) ++added;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(added.load(), 1);
  EXPECT_EQ(one("SELECT COUNT(*) FROM tasks"), "1");
}

}  // namespace
