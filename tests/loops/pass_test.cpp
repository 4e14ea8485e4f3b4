// The extraction pass over captured events against a loopback model server:
// batches, the watermark, failures, the pass lock and the manual scan.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/log.h"
#include "core/timeref.h"
#include "loops/tasks_pass.h"
#include "loops_fixture.h"
#include "storage/events/events.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using testsupport::Reply;
constexpr int64_t kMinute = 60'000;

class PassTest : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    tasks::reset_refusals_for_tests();
  }
  int64_t event(int64_t ts, const std::string& app, std::optional<std::string> title, const std::string& content) {
    auto [again, id] = storage::insert_event(s, app, std::nullopt, title, "ax", content, fmt::format("h{}", ++n_), 1, 0, 0, 0.5);
    storage::set_event_time(s, id, ts);
    return id;
  }
  Reply tasks_reply(const std::string& tasks_json) { return Reply::json(200, chat_reply(tasks_json)); }
  // The broadcast judge's answer for a batch that yielded candidates.
  Reply not_broadcast() { return Reply::json(200, chat_reply(R"({"broadcast": false})")); }
  std::string user_text(size_t i) {
    return nlohmann::json::parse(server.requests().at(i).body)["messages"][1]["content"];
  }
  int64_t watermark() { return s.get_int_setting("last_task_extraction_watermark_ts", -1); }
  int n_ = 0;
};

TEST_F(PassTest, BatchesCleaningAndWatermark) {
  sign_in_with_key();
  event(kNow - 50 * kMinute, "WhatsApp", std::string("Ann"), "[Ann] can you send the deck by friday?\n---\n");
  event(kNow - 49 * kMinute, "Slack", std::string("general"), "  \n---\n");
  event(kNow - 48 * kMinute, "WhatsApp", std::string("Ann"), "[ann] CAN YOU SEND THE DECK BY FRIDAY?\n[You] sure");
  event(kNow - 47 * kMinute, "Notes", std::string("Ann"), "[Ann] not a messaging app");
  server.enqueue(tasks_reply(R"({"tasks":[{"task":"Send Ann the deck","owner":"You","deadline":"friday"}]})"));
  server.enqueue(not_broadcast());
  server.enqueue(tasks_reply(R"({"tasks":[]})"));
  auto summary = tasks::run_extraction_pass(app, false, std::nullopt);
  EXPECT_EQ(tasks::summary_text(summary),
            "backend_available=true model=Some(\"gpt-5.6-terra\") events=3 batches=2 tasks_found=1 errors=0");
  ASSERT_EQ(server.request_count(), 3u);
  EXPECT_EQ(user_text(0), "CONTEXT: [Ann] can you send the deck by friday?");
  EXPECT_EQ(server.requests()[1].header("x-nimbo-purpose"), "is_broadcast");
  EXPECT_EQ(user_text(2), "CONTEXT: [ann] CAN YOU SEND THE DECK BY FRIDAY?\n[You] sure");
  EXPECT_EQ(watermark(), kNow - 48 * kMinute);
  EXPECT_EQ(s.get_int_setting("last_task_extraction_run_ts", 0), kNow);
  EXPECT_EQ(one("SELECT source_app_name, source_window_title, created_at, deadline_label FROM tasks"),
            fmt::format("WhatsApp|Ann|{}|friday", kNow - 50 * kMinute));
  // Nothing new: no request, the watermark stays.
  auto again = tasks::run_extraction_pass(app, false, std::nullopt);
  EXPECT_EQ(again.events, 0);
  EXPECT_TRUE(again.backend_available);
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(PassTest, AFailedBatchKeepsTheWatermark) {
  sign_in_with_key();
  event(kNow - 30 * kMinute, "WhatsApp", std::string("Ann"), "[Ann] please book the room");
  event(kNow - 29 * kMinute, "Slack", std::string("Bo"), "[Bo] please pay the invoice");
  event(kNow - 28 * kMinute, "Telegram", std::string("Cy"), "[Cy] please call the vendor");
  server.enqueue(tasks_reply(R"({"tasks":[{"task":"Book the room"}]})"));
  server.enqueue(not_broadcast());
  server.enqueue(Reply::json(500, R"({"error":"overloaded"})"));
  vlog::Capture cap;
  auto summary = tasks::run_extraction_pass(app, false, std::nullopt);
  EXPECT_EQ(summary.batches, 2);
  EXPECT_EQ(summary.errors, 1);
  EXPECT_EQ(summary.tasks_found, 1);
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(watermark(), kNow - 30 * kMinute);
  EXPECT_NE(cap.text().find(fmt::format("[tasks] extraction failed for Slack [", kNow - 29 * kMinute)),
            std::string::npos);
  EXPECT_NE(cap.text().find(fmt::format("(batch starting {}): OpenAI returned HTTP 500", kNow - 29 * kMinute)),
            std::string::npos)
      << cap.text();
  // 5xx never skips: the same batch is sent again on every pass.
  for (int i = 0; i < 3; ++i) {
    server.enqueue(Reply::json(503, R"({"error":"down"})"));
    tasks::run_extraction_pass(app, false, std::nullopt);
    EXPECT_EQ(watermark(), kNow - 30 * kMinute);
  }
  EXPECT_EQ(user_text(server.request_count() - 1), "CONTEXT: [Bo] please pay the invoice");
}

TEST_F(PassTest, ABatchRefusedThreeTimesIsSkipped) {
  sign_in_with_key();
  event(kNow - 30 * kMinute, "WhatsApp", std::string("Ann"), "[Ann] a text the back end refuses");
  event(kNow - 29 * kMinute, "Slack", std::string("Bo"), "[Bo] please pay the invoice");
  for (int i = 0; i < 2; ++i) {
    server.enqueue(Reply::json(400, R"({"error":"bad request"})"));
    auto s1 = tasks::run_extraction_pass(app, false, std::nullopt);
    EXPECT_EQ(s1.errors, 1);
    EXPECT_EQ(watermark(), 0);
  }
  // A 429 in between is transient and counts nothing.
  server.enqueue(Reply::json(429, R"({"error":"slow down"})"));
  tasks::run_extraction_pass(app, false, std::nullopt);
  server.enqueue(Reply::json(400, R"({"error":"bad request"})"));
  server.enqueue(tasks_reply(R"({"tasks":[{"task":"Pay the invoice"}]})"));
  server.enqueue(not_broadcast());
  vlog::Capture cap;
  auto summary = tasks::run_extraction_pass(app, false, std::nullopt);
  EXPECT_NE(cap.text().find(fmt::format("[tasks] skipped batch of WhatsApp [", kNow)), std::string::npos);
  EXPECT_NE(cap.text().find(fmt::format("(batch starting {}) after 3 refusals", kNow - 30 * kMinute)),
            std::string::npos)
      << cap.text();
  EXPECT_EQ(summary.tasks_found, 1);
  EXPECT_EQ(watermark(), kNow - 29 * kMinute);
}

TEST_F(PassTest, SignedOutMakesNoRequest) {
  event(kNow - 30 * kMinute, "WhatsApp", std::string("Ann"), "[Ann] please book the room");
  auto summary = tasks::run_extraction_pass(app, false, std::nullopt);
  EXPECT_EQ(tasks::summary_text(summary),
            "backend_available=false model=None events=0 batches=0 tasks_found=0 errors=0");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(s.get_int_setting("last_task_extraction_run_ts", 0), kNow);
  EXPECT_EQ(watermark(), -1);
}

TEST_F(PassTest, OnePassAtATimeAndTheLockIsAlwaysReleased) {
  sign_in_with_key();
  event(kNow - 30 * kMinute, "WhatsApp", std::string("Ann"), "[Ann] please book the room");
  std::string body = chat_reply(R"({"tasks":[]})");
  server.enqueue(Reply::stream(200, {{"Content-Type", "application/json"}}).piece(body, std::chrono::milliseconds(400)));
  tasks::ExtractionSummary first;
  std::thread t([&] { first = tasks::run_extraction_pass(app, false, std::nullopt); });
  ASSERT_TRUE(server.wait_for_requests(1));
  auto busy = tasks::run_extraction_pass(app, true, kNow - 3 * 3'600'000);
  EXPECT_FALSE(busy.backend_available);
  EXPECT_FALSE(busy.model);
  t.join();
  EXPECT_TRUE(first.backend_available);
  // A pass that ends by an exception leaves the next pass free to run.
  server.enqueue(tasks_reply(R"({"tasks":[{"task":"Book the room"}]})"));
  event(kNow - 20 * kMinute, "WhatsApp", std::string("Ann"), "[Ann] please book the big room");
  exec("CREATE TRIGGER refuse BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'refused'); END");
  server.enqueue(not_broadcast());
  EXPECT_THROW(tasks::run_extraction_pass(app, false, std::nullopt), std::exception);
  exec("DROP TRIGGER refuse");
  server.enqueue(tasks_reply(R"({"tasks":[{"task":"Book the room"}]})"));
  server.enqueue(not_broadcast());
  auto after = tasks::run_extraction_pass(app, false, std::nullopt);
  EXPECT_TRUE(after.backend_available);
  EXPECT_EQ(after.tasks_found, 1);
}

TEST_F(PassTest, ManualScanLooksBackThreeHoursAndSitesComeFromAddresses) {
  sign_in_with_key();
  s.set_int_setting("last_task_extraction_watermark_ts", kNow - 60 * kMinute);
  event(kNow - 120 * kMinute, "Google Chrome", std::string("(3) Chats"),
        "URL: https://web.whatsapp.com/\n[Ann] please send the slides\nURL: https://web.whatsapp.com/x");
  event(kNow - 110 * kMinute, "Firefox", std::string("Slack | design"), "[Bo] please review the mock");
  server.enqueue(tasks_reply(R"({"tasks":[{"task":"Send the slides"}]})"));
  server.enqueue(not_broadcast());
  server.enqueue(tasks_reply(R"({"tasks":[{"task":"Review the mock"}]})"));
  server.enqueue(not_broadcast());
  s.set_string_setting("task_source_sites", "Chats");
  auto result = tasks::run_task_extraction_now(app);
  EXPECT_EQ(result.dump(),
            R"({"backend_available":true,"model":"gpt-5.6-terra","events_scanned":2,"batches_processed":2,"tasks_found":2,)"
            R"("errors":0})");
  EXPECT_EQ(user_text(0), "CONTEXT: URL: https://web.whatsapp.com/\n[Ann] please send the slides");
  EXPECT_EQ(one("SELECT group_concat(source_site, ',') FROM (SELECT source_site FROM tasks ORDER BY created_at)"),
            "WhatsApp,Slack");
  EXPECT_EQ(watermark(), kNow - 60 * kMinute);
  // A manual pass does not move the automatic pass's clock.
  EXPECT_EQ(s.get_int_setting("last_task_extraction_run_ts", 0), 0);
}

TEST_F(PassTest, EndToEndAPromiseInChatBecomesOneLoop) {
  sign_in_with_key();
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  const int64_t t1 = *timeref::local_time_on({2025, 1, 15}, 10, 0);  // a Wednesday
  clock.set_now_ms(t1 + 10 * kMinute);
  event(t1, "WhatsApp", std::string("Ann"), "[Ann] can you send me the contract by tomorrow 5pm?");
  event(t1 + kMinute, "WhatsApp", std::string("Ann"), "[You] sure, will send it tomorrow");
  server.enqueue(tasks_reply(
      R"({"tasks":[{"task":"Send Ann the contract","owner":"You","source_line":"[You] sure, will send it tomorrow","deadline":"tomorrow 5pm","due":"tomorrow 17:00","confidence":"high","reason":"You agreed."}]})"));
  server.enqueue(not_broadcast());
  auto result = tasks::run_task_extraction_now(app);
  EXPECT_EQ(result["tasks_found"], 1);
  EXPECT_EQ(one("SELECT description, deadline_ts FROM tasks"),
            fmt::format("Send Ann the contract|{}", *timeref::local_time_on({2025, 1, 16}, 17, 0)));
  auto notices = emitted("notch-notify");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(notices[0])["title"], "Nimbo noticed a task");
  EXPECT_EQ(emitted("tasks-changed").size(), 1u);
}

}  // namespace
