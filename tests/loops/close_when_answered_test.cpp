// The overlay watcher on a simulated clock: every sleep moves the clock, and
// the shared flags are set by the test as time passes.
#include <gtest/gtest.h>

#include "voice/in_flight.h"
#include "look/look.h"
#include "core/log.h"
#include "core/voice_overlay_state.h"
#include "voice/close_when_answered.h"

namespace {

class OverlayCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    overlay::TAP_GENERATION = 7;
    overlay::OVERLAY_OPEN = true;
    agent::PROMISED_JOBS = 0;
    tour::STARTED_MS = 0;
    look::state().board_shown = false;
    look::state().thinking = false;
    look::state().circling = false;
    // As start-up hands it in.
    overlay_close::set_look_holds(look::holds_overlay);
  }
  // Leaves the overlay closed, as a later test in this program expects.
  void TearDown() override {
    SetUp();
    overlay::OVERLAY_OPEN = false;
  }
  // Runs the watcher; `at` is called after every sleep with the new time.
  void run(std::function<void(int64_t)> at = {}) {
    overlay_close::Inputs in{
        .now_ms = [this] { return now; },
        .sleep_ms =
            [this, at](int64_t ms) {
              now += ms;
              if (at) at(now);
              ASSERT_LT(now, 3'600'000) << "the watcher never ended";
            },
        .conversation_active = [] { return false; },
        .still_answering = [] { return false; },
        .last_user_speech = [this] { return spoke; },
        .asked_a_question = [this] { return asks; },
        .resume_hands_free = [this] { ++resumed; },
        .close = [this] { closed_at = now; },
    };
    overlay_close::watch(7, in);
  }
  int64_t now = 1'000'000;
  std::optional<int64_t> spoke;
  bool asks = false;
  int resumed = 0;
  std::optional<int64_t> closed_at;
  vlog::Capture cap;
};

TEST_F(OverlayCloseTest, ClosesAfterQuiet) {
  run();
  EXPECT_EQ(closed_at, 1'000'000 + 2'000 + 1'800);
  EXPECT_NE(cap.text().find("[ptt] question answered: Ask Nimbo closes"), std::string::npos);
}

TEST_F(OverlayCloseTest, ANewerReleaseOrAGoneOverlayEndsSilently) {
  run([](int64_t) { overlay::TAP_GENERATION = 8; });
  EXPECT_FALSE(closed_at);
  overlay::TAP_GENERATION = 7;
  overlay::OVERLAY_OPEN = false;
  run();
  EXPECT_FALSE(closed_at);
  EXPECT_EQ(cap.text(), "");
}

TEST_F(OverlayCloseTest, LongWorkHoldsThreeMinutesAndLogsOnce) {
  const int64_t start = now;
  agent::PROMISED_JOBS = 1;
  run([start](int64_t t) { agent::PROMISED_JOBS = t - start < 240'000 ? 1 : 0; });
  // Work noticed at 2 s; held for 180 s of it, then 1.8 s of quiet.
  EXPECT_EQ(closed_at, start + 2'000 + 180'000 + 1'800);
  auto text = cap.text();
  EXPECT_NE(text.find("Nimbo's work took over 3 min: Ask Nimbo closes as usual"), std::string::npos);
  EXPECT_EQ(text.find("took over", text.find("took over") + 1), std::string::npos);
}

TEST_F(OverlayCloseTest, WorkThatEndsKeepsEightSecondsMore) {
  const int64_t start = now;
  agent::PROMISED_JOBS = 1;
  run([start](int64_t t) { agent::PROMISED_JOBS = t - start < 10'000 ? 1 : 0; });
  // The last poll that saw the job was at 9.8 s.
  EXPECT_EQ(closed_at, start + 9'800 + 8'000 + 1'800);
}

TEST_F(OverlayCloseTest, AQuestionWithoutAnAnswerClosesAfterFifteenSeconds) {
  asks = true;
  run();
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(closed_at, 1'000'000 + 2'000 + 1'800 + 15'000);
  auto text = cap.text();
  EXPECT_NE(text.find("Nimbo asked a question: listening for the answer"), std::string::npos);
  EXPECT_LT(text.find("no answer to Nimbo's question"), text.find("question answered"));
}

TEST_F(OverlayCloseTest, AnAnswerStartsTheQuietCountAgain) {
  asks = true;
  run([this](int64_t t) {
    if (t == 1'000'000 + 10'000) {
      spoke = t;
      asks = false;
    }
  });
  EXPECT_EQ(closed_at, 1'000'000 + 10'000 + 200 + 1'800);
}

TEST_F(OverlayCloseTest, ALookBoardOrAYoungTourKeepsItOpen) {
  const int64_t start = now;
  look::state().board_shown = true;
  run([start](int64_t t) { look::state().board_shown = t - start < 900'000; });
  EXPECT_EQ(closed_at, start + 900'000 + 1'800);
  closed_at.reset();
  tour::STARTED_MS = now - 597'000;
  const int64_t tour_start = now;
  run();
  EXPECT_EQ(closed_at, tour_start + 3'000 + 1'800);  // the tour reaches 10 min at 3 s
  closed_at.reset();
  tour::STARTED_MS = now - 600'000;
  const int64_t old_start = now;
  run();
  EXPECT_EQ(closed_at, old_start + 2'000 + 1'800);
}

}  // namespace
