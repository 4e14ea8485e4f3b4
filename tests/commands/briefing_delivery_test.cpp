// The morning brief's delivery against a loopback model server: the daily
// gates under a manual clock, what leaves the day open, one run at a time,
// the brief on request, and the open microphone after it (a real voice
// conversation against the loopback agent service and a private sound
// server).
#include <stdlib.h>
#include <time.h>

#include <thread>

#include <gtest/gtest.h>

#include "commands/morning_briefing.h"
#include "commands/situation.h"
#include "core/log.h"
#include "models/backend.h"
#include "models/openai.h"
#include "support/private_pulse.h"
#include "support/ws_server.h"
#include "tests/loops/loops_fixture.h"
#include "voice/live_loop.h"
#include "voice/session.h"

namespace {

using testsupport::chat_reply;
using testsupport::Reply;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 60 * kMin;
// Tuesday 14 November 2023, 00:00 UTC.
constexpr int64_t kMidnight = 1'699'920'000'000;
constexpr const char* kBrief = "Good morning -- The deck for Ann is 3 days overdue. Shall I draft it?";

class BriefDelivery : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    backend::reset_for_tests();
    delivery.now_ms = [this] { return clock.now_ms(); };
    delivery.sleep_ms = [this](int64_t ms) { clock.advance_ms(ms); };
    delivery.follow_up = [this](shell::App&, std::string brief) { followed.push_back(std::move(brief)); };
  }
  void TearDown() override {
    backend::reset_for_tests();
    LoopsAppTest::TearDown();
  }
  void capture_at(int64_t ts) {
    exec("DELETE FROM events");
    exec(fmt::format("INSERT INTO events (ts_utc, app_name, window_title, source_type, content, content_hash, "
                     "char_count) VALUES ({}, 'Slack', 'Ann', 'accessibility', 'x', 'h{}', 1)",
                     ts, ts));
  }
  void enable() { s.set_string_setting("briefing_enabled", "true"); }
  size_t briefing_requests() {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.header("x-nimbo-purpose") == "briefing";
    return n;
  }
  briefing::Delivery delivery;
  std::vector<std::string> followed;
};

TEST_F(BriefDelivery, TheDailyGates) {
  sign_in_with_key();
  struct Case {
    const char* name;
    std::string enabled;
    int64_t now;
    int64_t capture_age;
    std::string last_day;
    bool asks;
  } cases[] = {
      {"off", "", kMidnight + 9 * kHour, 0, "", false},
      {"not exactly true", "True", kMidnight + 9 * kHour, 0, "", false},
      {"before the hour", "true", kMidnight + 8 * kHour - kMin, 0, "", false},
      {"at the hour", "true", kMidnight + 8 * kHour, 599'999, "", true},
      {"away ten minutes", "true", kMidnight + 8 * kHour, 600'000, "", false},
      {"done today", "true", kMidnight + 9 * kHour, 0, "2023-11-14", false},
      {"done yesterday", "true", kMidnight + 9 * kHour, 0, "2023-11-13", true},
  };
  for (const auto& c : cases) {
    s.set_string_setting("briefing_enabled", c.enabled);
    s.set_string_setting("briefing_last_day", c.last_day);
    clock.set_now_ms(c.now);
    capture_at(c.now - c.capture_age);
    if (c.asks) server.enqueue_for("briefing", Reply::json(200, chat_reply(kBrief)));
    const size_t before = briefing_requests();
    commands::run_morning_briefing(app, delivery);
    EXPECT_EQ(briefing_requests() - before, c.asks ? 1u : 0u) << c.name;
    // No hosted session: the brief is not read in the system voice and the
    // day stays open.
    EXPECT_EQ(s.get_string_setting("briefing_last_day"), c.last_day) << c.name;
  }
  EXPECT_TRUE(followed.empty());
}

TEST_F(BriefDelivery, WithASessionTheBriefIsPresentedOnceAndRecorded) {
  backend::set_session_token("T");
  enable();
  add("deck", "Send Ann the deck", fmt::format("deadline_ts = {}", kMidnight - 3 * 24 * kHour));
  const int64_t now = kMidnight + 8 * kHour + 5 * kMin;
  clock.set_now_ms(now);
  capture_at(now - kMin);

  // A failing model, then an empty brief: the day stays open.
  server.enqueue_for("briefing", Reply::json(500, R"({"error":{"message":"boom"}})"));
  commands::run_morning_briefing(app, delivery);
  server.enqueue_for("briefing", Reply::json(200, chat_reply("  ")));
  commands::run_morning_briefing(app, delivery);
  EXPECT_FALSE(s.get_string_setting("briefing_last_day"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM briefing_items"), "0");

  // Two runs at once: the second finds the first running and returns.
  auto held = Reply::json(200, chat_reply(kBrief));
  held.steps.insert(held.steps.begin(), Reply::Step{Reply::Step::Kind::Gate, "", {}});
  server.enqueue_for("briefing", held);
  std::thread first([&] { commands::run_morning_briefing(app, delivery); });
  ASSERT_TRUE(server.wait_for_requests(3));
  commands::run_morning_briefing(app, delivery);
  server.open_gate();
  first.join();
  EXPECT_EQ(briefing_requests(), 3u);
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_EQ(followed[0], kBrief);
  EXPECT_EQ(s.get_string_setting("briefing_last_day"), "2023-11-14");
  EXPECT_EQ(one("SELECT channel, item_key FROM briefing_items"), "auto|task:deck");

  // The request's user text is exactly the situation text.
  auto body = nlohmann::json::parse(server.requests().back().body);
  EXPECT_EQ(body["messages"].back()["content"], commands::situation_text(s));

  // Presented today: a later pass does nothing.
  commands::run_morning_briefing(app, delivery);
  EXPECT_EQ(briefing_requests(), 3u);
}

TEST_F(BriefDelivery, TheBriefOnRequestIsPlayedWithTheOwnKey) {
  add("deck", "Send Ann the deck", fmt::format("deadline_ts = {}", tasks_test::kNow - 3 * 24 * kHour));
  // Neither a session nor a key: nothing is sent.
  auto refused = commands::play_briefing(app, delivery);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not write a briefing: " + std::string(openai::kSignInFirst));
  EXPECT_EQ(server.request_count(), 0u);

  sign_in_with_key();
  server.enqueue_for("briefing", Reply::json(200, chat_reply(kBrief)));
  ASSERT_TRUE(commands::play_briefing(app, delivery));
  ASSERT_EQ(followed.size(), 1u);  // played at once, without a session
  EXPECT_EQ(one("SELECT channel, item_key FROM briefing_items"), "request|task:deck");

  // The trial brief is presented and records nothing.
  server.enqueue_for("briefing", Reply::json(200, chat_reply(kBrief)));
  ASSERT_TRUE(commands::test_morning_briefing_inner(app, delivery));
  EXPECT_EQ(followed.size(), 2u);
  EXPECT_EQ(one("SELECT COUNT(*) FROM briefing_items"), "1");

  server.enqueue_for("briefing", Reply::json(200, chat_reply(" \n ")));
  auto empty = commands::play_briefing(app, delivery);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "The briefing came back empty.");
  EXPECT_EQ(followed.size(), 2u);
}

// The 20 s after the brief run on the manual clock; the window-less shell
// has no overlay to close, so the end must reach the conversation itself.
TEST_F(BriefDelivery, WithoutAWindowAnUnansweredBriefEndsItsConversation) {
  testsupport::PrivatePulse pulse;
  setenv("PULSE_SOURCE", "micbus.monitor", 1);
  backend::set_session_token("T");
  for (const bool answers : {false, true}) {
    SCOPED_TRACE(answers ? "the user answers" : "nobody answers");
    testsupport::WsServer agent_service("T");
    setenv("NIMBO_PROXY_URL", fmt::format("http://127.0.0.1:{}", agent_service.port()).c_str(), 1);
    ASSERT_FALSE(app.has_window("overlay"));
    bool said = false;
    briefing::Delivery listening = delivery;
    listening.sleep_ms = [&](int64_t ms) {
      // Once the microphone is open, the user speaks (or not) before the
      // clock moves on: the line is waited for, not a timer.
      if (answers && !said && agent::conversation_active()) {
        said = true;
        ASSERT_TRUE(agent_service.wait_for([](const auto& frames) { return !frames.empty(); }));
        const uint64_t before = agent::USER_HEARD_AT_MS.load();
        agent_service.send_text(R"({"type":"ConversationText","role":"user","content":"yes please"})");
        for (int i = 0; i < 500 && agent::USER_HEARD_AT_MS.load() == before; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      clock.advance_ms(ms);
    };
    vlog::Capture log;
    commands::microphone_thread(app, listening);
    EXPECT_NE(log.text().find("[briefing] voice finished after"), std::string::npos) << log.text();
    EXPECT_EQ(agent::conversation_active(), answers);
    EXPECT_EQ(log.text().find("nobody answered in 20s -- closing the briefing") != std::string::npos, !answers)
        << log.text();
    agent::stop_conversation();
    // The next conversation starts only once this one has closed.
    for (int i = 0; i < 500 && emitted("live-ended").size() < (answers ? 2u : 1u); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(emitted("live-ended").size(), answers ? 2u : 1u);
  }
  unsetenv("PULSE_SOURCE");
  unsetenv("NIMBO_PROXY_URL");
}

}  // namespace
