// The dictation key and Super+Alt chord machines on a fake clock and timer,
// the dictation key parser, and shortcuts.log.
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/headless_shell.h"
#include "core/voice_overlay_state.h"
#include "tests/support/temp_home.h"
#include "voice/modifier_chord.h"

namespace {

namespace mc = modifier_chord;
using Kind = mc::DictationKey::Kind;

// A main loop on its own thread, a clock the test moves and timers the test
// fires, and the hooks' calls recorded.
class ChordBench : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = std::thread([this] { app_.run_loop(); });
    mc::set_timing({[this] { return now_.load(); },
                    [this](int64_t delay, std::function<void()> fire) {
                      std::lock_guard lock(mu_);
                      timers_.push_back({now_ + delay, std::move(fire)});
                    }});
    mc::set_hooks({
        .fn_held = [this](shell::App&) { note("held"); return dictation_starts_; },
        .fn_released = [this](shell::App&) { note("released"); },
        .dictation_key = [this](shell::App&) { note("toggle"); },
        .ptt_pressed = [this](shell::App&) { note("ptt-pressed"); },
        .ptt_released = [this](shell::App&) { note("ptt-released"); },
        .ptt_tapped = [this](shell::App&) { note("ptt-tapped"); },
    });
    mc::chord_on = true;
    mc::tap_asks = true;
    mc::set_dictation_key({});
    mc::set_fn_mode(mc::FnMode::Hold);
  }
  void TearDown() override {
    app_.request_exit(0);
    loop_.join();
    mc::set_timing({});
    mc::set_hooks({});
  }

  // Moves the clock; due timers fire in order, and what they posted to the
  // main loop has run when this returns.
  void advance(int64_t ms) {
    now_ += ms;
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mu_);
      for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->first <= now_) {
          due.push_back(std::move(it->second));
          it = timers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& f : due) f();
    std::promise<void> p;
    app_.post_main([&p] { p.set_value(); });
    p.get_future().wait();
  }
  void note(std::string what) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(what));
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void fn(bool down, bool other = false) { mc::on_fn(app_, down, other); }
  void mods(uint32_t bits) { mc::handle_event(app_, {mc::KeyEvent::Type::ModifiersChanged, bits}); }
  void key() { mc::handle_event(app_, {mc::KeyEvent::Type::KeyDown, 0}); }
  // The shortcuts.log lines from `from` on, without their time stamps.
  std::vector<std::string> log_lines(size_t from = 0) {
    std::istringstream in(testsupport::slurp(mc::log_file()));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return std::vector<std::string>(out.begin() + static_cast<long>(std::min(from, out.size())), out.end());
  }

  testsupport::TempHome home_;
  shell::HeadlessApp app_;
  std::thread loop_;
  std::atomic<int64_t> now_{1'000'000};
  std::mutex mu_;
  std::vector<std::pair<int64_t, std::function<void()>>> timers_;
  std::vector<std::string> calls_;
  bool dictation_starts_ = true;
};

TEST_F(ChordBench, TapModeCountsFourHundredMillisecondsAsATap) {
  mc::set_fn_mode(mc::FnMode::Tap);
  size_t start = log_lines().size();
  fn(true);
  advance(400);
  fn(false);
  fn(true);
  advance(401);
  fn(false);
  // fn+F: another key joined the press.
  fn(true);
  key();
  advance(50);
  fn(false);
  EXPECT_EQ(calls(), std::vector<std::string>{"toggle"});
  EXPECT_EQ(log_lines(start), (std::vector<std::string>{
                                  "[chord] fn tapped in 400ms -- dictation",
                                  "[chord] fn tap ignored: held for 401ms, longer than a tap",
                                  "[chord] fn tap ignored: another key was pressed with it",
                              }));
}

TEST_F(ChordBench, HoldModeDictatesOnlyPastTwoHundredMilliseconds) {
  size_t start = log_lines().size();
  fn(true);
  advance(150);
  fn(false);
  advance(100);  // the short press's timer fires late and finds the key up
  EXPECT_TRUE(calls().empty());
  fn(true);
  advance(200);
  advance(50);
  fn(false);
  EXPECT_EQ(calls(), (std::vector<std::string>{"held", "released"}));
  EXPECT_EQ(log_lines(start), (std::vector<std::string>{
                                  "[chord] fn held -- dictation",
                                  "[chord] fn let go -- finishing dictation",
                              }));
}

TEST_F(ChordBench, AStaleTimerOfAnEarlierPressDoesNothing) {
  fn(true);
  advance(100);
  fn(false);
  fn(true);  // a new press 100 ms later; the first timer is due first
  advance(100);
  EXPECT_TRUE(calls().empty());
  advance(100);
  EXPECT_EQ(calls(), std::vector<std::string>{"held"});
  fn(false);
}

TEST_F(ChordBench, HoldingSuperAltToAskOutdatesAnEarlierClose) {
  overlay::OVERLAY_OPEN = false;
  overlay::HANDS_FREE = true;
  const uint64_t before = overlay::TAP_GENERATION.load();
  mods(mc::kPair);
  advance(399);
  EXPECT_EQ(overlay::TAP_GENERATION.load(), before);
  advance(1);
  EXPECT_EQ(overlay::TAP_GENERATION.load(), before + 1);
  EXPECT_FALSE(overlay::HANDS_FREE.load());
  mods(0);
  // While the overlay is open for a conversation, hands-free listening stays.
  overlay::OVERLAY_OPEN = true;
  overlay::HANDS_FREE = true;
  mods(mc::kPair);
  advance(400);
  mods(0);
  EXPECT_EQ(overlay::TAP_GENERATION.load(), before + 2);
  EXPECT_TRUE(overlay::HANDS_FREE.load());
  overlay::OVERLAY_OPEN = false;
  overlay::HANDS_FREE = false;
}

TEST_F(ChordBench, SuperAltHoldTapKeyAndShiftAreLoggedInOrder) {
  size_t start = log_lines().size();
  // A hold asks until let go.
  mods(mc::kPair);
  advance(400);
  mods(0);
  // A tap asks hands-free.
  mods(mc::kPair);
  advance(300);
  mods(0);
  // A key joining stops the asking.
  mods(mc::kPair);
  advance(400);
  key();
  mods(0);
  // Shift joining cancels the gesture.
  mods(mc::kPair);
  mods(mc::kPair | mc::kShift);
  mods(0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"ptt-pressed", "ptt-released", "ptt-tapped", "ptt-pressed",
                                               "ptt-released"}));
  EXPECT_EQ(log_lines(start), (std::vector<std::string>{
                                  "[chord] Super+Alt held -- asking (listening and circling until let go)",
                                  "[chord] Super+Alt let go -- answering",
                                  "[chord] Super+Alt tapped in 300ms -- asking hands-free",
                                  "[chord] Super+Alt held -- asking (listening and circling until let go)",
                                  "[chord] a key joined the held Super+Alt: asking stopped",
                                  "[chord] ignored: a key was pressed while the pair was down",
                                  "[chord] ignored: another modifier joined (modifiers(1703936))",
                              }));
  struct stat st{};
  ASSERT_EQ(::stat(mc::log_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(mc::log_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DictationKey, ParseTable) {
  struct Case {
    std::vector<std::string> keys;
    std::optional<mc::DictationKey> key;
    std::string error;
  };
  const Case cases[] = {
      {{"⌘", "⌥"}, std::nullopt, "Super+Alt already asks Nimbo. Pick another."},
      {{"A"}, std::nullopt, "A key on its own would type. Hold Ctrl, Alt or Super with it."},
      {{"⌃", "A", "B"}, std::nullopt, "Use one key with the modifiers, not two."},
      {{"⌃", "F21"}, std::nullopt, "F21 cannot be used. Pick a letter, a number, Space or an F key."},
      {{"⌃", "F20"}, mc::DictationKey{Kind::Chord, 0, "control+f20"}, ""},
      {{"⌥"}, std::nullopt, "One modifier on its own is used everywhere. Press two together, or add a letter."},
      {{"fn"}, mc::DictationKey{}, ""},
      {{}, mc::DictationKey{}, ""},
      {{"⌃", "⌥", "D"}, mc::DictationKey{Kind::Chord, 0, "control+alt+d"}, ""},
      {{"⌃", "⇧"}, mc::DictationKey{Kind::Mods, mc::kControl | mc::kShift, ""}, ""},
  };
  for (const auto& c : cases) {
    auto got = mc::parse_dictation_key(c.keys);
    if (c.key) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.key) << mc::debug_form(*got);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
  EXPECT_EQ(mc::debug_form({Kind::Mods, mc::kControl | mc::kShift, ""}), "Mods(393216)");
}

}  // namespace
