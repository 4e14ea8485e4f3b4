// The morning brief's delivery against a loopback model server: the daily
// gates under a manual clock, what leaves the day open, one run at a time,
// and the brief on request.
#include <stdlib.h>
#include <time.h>

#include <thread>

#include <gtest/gtest.h>

#include "commands/morning_briefing.h"
#include "commands/situation.h"
#include "models/backend.h"
#include "tests/loops/loops_fixture.h"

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
  EXPECT_EQ(refused.error(),
            "Could not write a briefing: not signed in, so briefing cannot run -- sign in under Settings");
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

}  // namespace
