// Reminders and snooze wake-up on an injected clock, one housekeeping cycle
// per call.
#include <gtest/gtest.h>

#include "app/overlay.h"
#include "core/log.h"
#include "loops/tasks.h"
#include "loops_fixture.h"
#include "storage/loops/loops.h"

namespace {

using loops_test::kNow;
constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;

class RemindTest : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    set_guard(guard::GuardState::Active);
    // As start-up sets it: a reminder shows in the voice overlay.
    tasks::set_reminder_shower(overlay::task_reminder);
  }
  void TearDown() override {
    tasks::set_reminder_shower(nullptr);
    LoopsAppTest::TearDown();
  }
  std::vector<std::string> notice_texts() {
    std::vector<std::string> out;
    for (const auto& p : emitted("notch-notify")) {
      auto j = nlohmann::json::parse(p);
      EXPECT_EQ(j["kind"], "task");
      EXPECT_EQ(j["title"], "Reminder");
      out.push_back(j["body"]);
    }
    return out;
  }
  void cycle() { tasks::remind_due_tasks(app); }
};

TEST_F(RemindTest, LeadTimeThenGrowingRepeats) {
  const int64_t due = kNow + 15 * kMinute;
  add("a", "Send the deck", fmt::format("deadline_ts = {}, deadline_label = '3pm'", due));
  clock.set_now_ms(due - 16 * kMinute);
  cycle();
  EXPECT_TRUE(notice_texts().empty());
  clock.set_now_ms(due - 15 * kMinute);
  cycle();
  EXPECT_EQ(notice_texts(), std::vector<std::string>{"Send the deck (due 3pm)"});
  // No overlay window headless: the card's line, and still marked reminded.
  EXPECT_EQ(one("SELECT reminder_count FROM tasks WHERE id = 'a'"), "1");
  // Repeats: 4 h after the first, 8 h after the second, ... then daily.
  const int64_t gaps[] = {4, 8, 12, 16, 20, 24, 24};
  int64_t last = clock.now_ms();
  for (size_t i = 0; i < std::size(gaps); ++i) {
    clear_events();
    clock.set_now_ms(last + gaps[i] * kHour - kMinute);
    cycle();
    EXPECT_TRUE(notice_texts().empty()) << i;
    clock.set_now_ms(last + gaps[i] * kHour);
    cycle();
    ASSERT_EQ(notice_texts(), std::vector<std::string>{"Send the deck\n (was due 3pm)"}) << i;
    last = clock.now_ms();
  }
  EXPECT_EQ(one("SELECT reminder_count FROM tasks WHERE id = 'a'"), "8");
}

TEST_F(RemindTest, OverdueEventCheckInsAndUnlabelledLoops) {
  add("ev", "Dinner with Sam", fmt::format("deadline_ts = {}", kNow - kHour));
  storage::save_checkin_judgement(s, "ev", true, "n", "b", "q", kNow - kHour, kNow - 2 * kHour);
  add("plain", "Pay the rent", fmt::format("deadline_ts = {}", kNow - kHour));
  vlog::Capture cap;
  cycle();
  EXPECT_EQ(notice_texts(), std::vector<std::string>{"Pay the rent"});
  EXPECT_EQ(one("SELECT reminder_count FROM tasks WHERE id = 'ev'"), "0");
  EXPECT_NE(cap.text().find("[overlay] task reminder fired but no \"overlay\" window exists"), std::string::npos);
}

TEST_F(RemindTest, OverlayCardWhenTheWindowExists) {
  ASSERT_TRUE(app.create_window({.label = "overlay"}));
  add("a", "Send the deck", fmt::format("deadline_ts = {}", kNow + kMinute));
  cycle();
  auto cards = emitted("task-reminder");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(cards[0])["id"], "a");
  // The loop's own key order reaches the page.
  EXPECT_TRUE(cards[0].starts_with(R"({"id":"a","description":"Send the deck","source_app_name":)")) << cards[0];
  // Presented first, without a conversation being opened for it.
  app.post_main([this] { app.request_exit(0); });
  app.run_loop();
  EXPECT_TRUE(app.window_visible("overlay"));
  EXPECT_EQ(emitted("overlay-visible").size(), 1u);
  EXPECT_FALSE(overlay::is_open());
}

TEST_F(RemindTest, LeadMinutesAreClamped) {
  add("a", "Send the deck", fmt::format("deadline_ts = {}", kNow + kMinute));
  s.set_int_setting("reminder_lead_minutes", -5);
  cycle();
  EXPECT_TRUE(notice_texts().empty());
  add("b", "Book flights", fmt::format("deadline_ts = {}", kNow + 1440 * kMinute));
  add("c", "Renew passport", fmt::format("deadline_ts = {}", kNow + 1441 * kMinute));
  s.set_int_setting("reminder_lead_minutes", 5000);
  cycle();
  EXPECT_EQ(notice_texts(), (std::vector<std::string>{"Send the deck", "Book flights"}));
}

TEST_F(RemindTest, SnoozeWakesWithOneNoticeUnlessPaused) {
  add("a", "Call the bank", fmt::format("status = 'snoozed', snoozed_until = {}, deadline_ts = {}", kNow + kHour,
                                        kNow + 2 * kHour));
  add("b", "Call the vet", fmt::format("status = 'snoozed', snoozed_until = {}", kNow + kHour));
  cycle();  // snoozed and near its deadline: no reminder before the snooze ends
  EXPECT_TRUE(notice_texts().empty());
  EXPECT_EQ(status("a"), "snoozed");
  clock.set_now_ms(kNow + kHour);
  vlog::Capture cap;
  cycle();
  EXPECT_EQ(status("a"), "open");
  EXPECT_EQ(notice_texts(), (std::vector<std::string>{"Back from snooze: Call the bank", "Back from snooze: Call the vet"}));
  EXPECT_EQ(emitted("tasks-changed").size(), 1u);
  EXPECT_NE(cap.text().find("[tasks] 2 snoozed task(s) back on the list"), std::string::npos);
  // The wake notice counts as a reminder: the next is 4 h later.
  clear_events();
  clock.set_now_ms(kNow + 2 * kHour);
  cycle();
  EXPECT_TRUE(notice_texts().empty());

  // Paused: back on the list without a notice.
  add("c", "Call the school", fmt::format("status = 'snoozed', snoozed_until = {}", kNow + 2 * kHour));
  set_guard(guard::GuardState::Paused);
  cycle();
  EXPECT_EQ(status("c"), "open");
  EXPECT_TRUE(notice_texts().empty());
  EXPECT_EQ(emitted("tasks-changed").size(), 1u);
  EXPECT_EQ(one("SELECT reminder_count FROM tasks WHERE id = 'c'"), "0");
}

}  // namespace
