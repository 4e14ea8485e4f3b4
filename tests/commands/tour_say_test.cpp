// Tour lines on a clock the test moves: a line waits while Nimbo speaks (at
// most 8 s), then a quarter second, and only the newest line is spoken; a
// close during the wait drops it.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "commands/tour_say.h"
#include "core/voice_overlay_state.h"

namespace {

struct Rig {
  int64_t now = 0;
  bool live = true;
  bool speaking = false;
  uint64_t session = 1;
  std::vector<int64_t> sleeps;
  std::vector<std::string> said;
  std::deque<std::function<void()>> waits;
  // Runs inside a sleep, at the moment the clock reaches `at`.
  std::function<void(int64_t at)> during_sleep;

  tour_lines::Inputs inputs() {
    tour_lines::Inputs in;
    in.conversation_active = [this] { return live; };
    in.speaking = [this] { return speaking; };
    in.mono_ms = [this] { return now; };
    in.sleep_ms = [this](int64_t ms) {
      sleeps.push_back(ms);
      now += ms;
      if (during_sleep) during_sleep(now);
    };
    in.say = [this](const std::string& text) { said.push_back(text); };
    in.session = [this] { return session; };
    in.start = [this](std::function<void()> wait) { waits.push_back(std::move(wait)); };
    return in;
  }
  void run_waits() {
    while (!waits.empty()) {
      auto w = std::move(waits.front());
      waits.pop_front();
      w();
    }
  }
};

TEST(TourLines, WithoutAConversationNothingIsQueued) {
  Rig rig;
  rig.live = false;
  EXPECT_FALSE(tour_lines::say(rig.inputs(), "Hello"));
  EXPECT_TRUE(rig.waits.empty());
}

TEST(TourLines, TwoLinesWhileSpeakingSpeakOnlyTheSecondOnceTheVoiceIsFree) {
  Rig rig;
  rig.speaking = true;
  auto in = rig.inputs();
  EXPECT_TRUE(tour_lines::say(in, "first"));
  EXPECT_TRUE(tour_lines::say(in, "second"));
  ASSERT_EQ(rig.waits.size(), 2u);
  // Nimbo stops speaking after a second.
  rig.during_sleep = [&](int64_t at) {
    if (at >= 1000) rig.speaking = false;
  };
  rig.run_waits();
  EXPECT_EQ(rig.said, std::vector<std::string>{"second"});
  // Polls of 120 ms until the voice was free, then the quarter second.
  EXPECT_EQ(rig.sleeps.front(), 120);
  EXPECT_EQ(rig.sleeps.back(), 250);
}

TEST(TourLines, ALineIsSpokenAfterEightSecondsEvenWhileNimboKeepsSpeaking) {
  Rig rig;
  rig.speaking = true;
  EXPECT_TRUE(tour_lines::say(rig.inputs(), "late"));
  rig.run_waits();
  EXPECT_EQ(rig.said, std::vector<std::string>{"late"});
  // 67 polls of 120 ms reach 8 s; then the quarter second.
  ASSERT_EQ(rig.sleeps.size(), 68u);
  EXPECT_EQ(rig.now, 67 * 120 + 250);
}

TEST(TourLines, AClosedTourDropsTheLineWaitingItsQuarterSecond) {
  Rig rig;
  tour::STARTED_MS = 1'700'000'000'000;
  EXPECT_TRUE(tour_lines::say(rig.inputs(), "never"));
  // The close arrives during the quarter-second wait.
  rig.during_sleep = [&](int64_t) { tour_lines::closed(); };
  rig.run_waits();
  EXPECT_TRUE(rig.said.empty());
  EXPECT_EQ(tour::STARTED_MS.load(), 0);
  // A line after the close is spoken again.
  rig.during_sleep = nullptr;
  EXPECT_TRUE(tour_lines::say(rig.inputs(), "again"));
  rig.run_waits();
  EXPECT_EQ(rig.said, std::vector<std::string>{"again"});
}

TEST(TourLines, ALineWhoseVoiceSessionEndedWhileItWaitedIsNeverSaid) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> meanwhile;
  };
  const Case cases[] = {
      {"a new session began", [](Rig& r) { ++r.session; }},
      {"the session ended", [](Rig& r) { r.live = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.speaking = true;
    EXPECT_TRUE(tour_lines::say(rig.inputs(), "the Today page"));
    rig.during_sleep = [&](int64_t at) {
      if (at >= 500) {
        rig.speaking = false;
        c.meanwhile(rig);
      }
    };
    rig.run_waits();
    EXPECT_TRUE(rig.said.empty());
  }
}

}  // namespace
