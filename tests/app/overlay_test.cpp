// The voice overlay's rules on a clock the test moves: a press against its
// release (349 ms is a tap, 350 ms a hold), key repeats, taps, the chord,
// the shortcut from a page, the wake phrase and reminders, the notch island
// taking the overlay's place, signing out and a running self-test. The
// voice service is replaced by a recorder; the window shell is a small one
// that keeps which windows show.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

#include "app/hotkeys.h"
#include "app/overlay.h"
#include "app/service_hooks.h"
#include "app/setup.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/voice_overlay_state.h"
#include "meetings/notch_island.h"
#include "models/backend.h"
#include "support/temp_home.h"
#include "voice/conversation_slot.h"
#include "voice/live_loop.h"

namespace {

using nlohmann::json;
using testsupport::slurp;

// Windows that show and hide, monitors the test sets, events recorded in
// order, and main-loop tasks run when the test drains them.
class PanelApp final : public shell::App {
 public:
  bool post_main(std::function<void()> t) override {
    std::lock_guard lock(m);
    tasks.push_back(std::move(t));
    return true;
  }
  bool on_main_thread() const override { return true; }
  Result<void> create_window(const shell::WindowSpec& spec) override {
    std::lock_guard lock(m);
    shown[spec.label] = false;
    return {};
  }
  bool has_window(std::string_view label) const override {
    std::lock_guard lock(m);
    return shown.count(std::string(label)) > 0;
  }
  Result<void> show_window(std::string_view label) override {
    std::lock_guard lock(m);
    if (!shown.count(std::string(label))) return fail("window not found");
    shown[std::string(label)] = true;
    return {};
  }
  Result<void> hide_window(std::string_view label) override {
    std::lock_guard lock(m);
    if (!shown.count(std::string(label))) return fail("window not found");
    shown[std::string(label)] = false;
    return {};
  }
  bool window_visible(std::string_view label) const override {
    std::lock_guard lock(m);
    auto it = shown.find(std::string(label));
    return it != shown.end() && it->second;
  }
  std::vector<std::string> window_labels() const override { return {}; }
  Result<void> register_shortcut(const std::string&) override { return {}; }
  Result<void> unregister_shortcut(const std::string&) override { return {}; }
  void request_exit(int) override {}
  void request_restart() override {}
  bool headless() const override { return true; }
  std::vector<Monitor> monitors() const override {
    std::lock_guard lock(m);
    return screens;
  }
  std::optional<Rect> window_frame(std::string_view label) const override {
    std::lock_guard lock(m);
    auto it = frames.find(std::string(label));
    if (it == frames.end()) return std::nullopt;
    return it->second;
  }
  Result<void> set_window_frame(std::string_view label, const Rect& frame) override {
    std::lock_guard lock(m);
    frames[std::string(label)] = frame;
    return {};
  }
  Result<void> move_window(std::string_view label, double x, double y) override {
    std::lock_guard lock(m);
    frames[std::string(label)].x = x;
    frames[std::string(label)].y = y;
    return {};
  }

  void drain() {
    for (;;) {
      std::function<void()> t;
      {
        std::lock_guard lock(m);
        if (tasks.empty()) return;
        t = std::move(tasks.front());
        tasks.pop_front();
      }
      t();
    }
  }
  // "event payload" lines, taken.
  std::vector<std::string> taken() {
    std::lock_guard lock(m);
    auto out = std::move(events);
    events.clear();
    return out;
  }

  mutable std::mutex m;
  std::map<std::string, bool> shown;
  std::map<std::string, Rect> frames;
  std::vector<Monitor> screens;
  std::deque<std::function<void()>> tasks;
  std::vector<std::string> events;

 protected:
  void deliver_to_windows(const std::string& event, const std::string& payload) override {
    std::lock_guard lock(m);
    events.push_back(event + " " + payload);
  }
};

const std::string kOpened = "overlay-toggled true";
const std::string kClosed = "overlay-toggled false";
const std::string kShown = R"(overlay-visible {"window":"overlay","visible":true})";
const std::string kHidden = R"(overlay-visible {"window":"overlay","visible":false})";

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vclock::install(&clock);
    app_hooks::set_shell_hooks();
    overlay::reset_state();
    agent::PUSH_TO_TALK = false;
    agent::SELF_TEST = false;
    backend::set_session_token("token");
    overlay::set_parts({
        .start_session =
            [this](shell::App&, std::optional<std::string> question) -> Result<void> {
          asked.push_back(question.value_or("<none>"));
          if (start_error) return fail("{}", *start_error);
          active = true;
          return {};
        },
        .stop_conversation = [this] { ++stops, active = false; },
        .conversation_active = [this] { return active; },
        .chime = [this] { ++chimes; },
        .close_when_answered = [this](shell::App&, uint64_t g) { closers.push_back(g); },
        .hold_started = [this](shell::App&) { look.push_back("hold started"); },
        .hold_ended = [this](shell::App&) { look.push_back("hold ended"); },
        .look_reset = [this](shell::App&) { look.push_back("reset"); },
    });
    ASSERT_TRUE(app.create_window({.label = "overlay"}));
  }
  void TearDown() override {
    overlay::set_parts({});
    overlay::reset_state();
    agent::PUSH_TO_TALK = false;
    backend::set_session_token(std::nullopt);
    vclock::install(nullptr);
  }
  // A press held for `ns` of the monotonic clock, then its release.
  void press_for(int64_t ns, int kind = overlay::kMeasure) {
    overlay::ptt_pressed(app);
    clock.advance_ns(ns);
    overlay::ptt_released(app, kind);
  }
  void open_first() {
    overlay::open_overlay_and_listen(app);
    (void)app.taken();
  }

  testsupport::TempHome home;
  vclock::ManualClock clock;
  PanelApp app;
  bool active = false;
  std::optional<std::string> start_error;
  std::vector<std::string> asked;
  int stops = 0;
  int chimes = 0;
  std::vector<uint64_t> closers;
  std::vector<std::string> look;
};

TEST_F(OverlayTest, AMeasuredPressIsATapUnder350msAndAHoldFrom350ms) {
  struct Case {
    const char* name;
    bool open_before;
    int64_t held_ns;
    int kind;
    bool held;
    bool open_after;
  };
  const Case cases[] = {
      {"closed, 349 ms: the tap that opened it leaves it open", false, 349'000'000, 2, false, true},
      {"closed, one ns short of 350 ms: still a tap", false, 349'999'999, 2, false, true},
      {"closed, 350 ms: a hold", false, 350'000'000, 2, true, true},
      {"open, 349 ms: a tap closes it", true, 349'000'000, 2, false, false},
      {"open, 350 ms: a hold keeps it", true, 350'000'000, 2, true, true},
      {"unmeasured kind: always a hold", true, 1'000'000, 1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    overlay::reset_state();
    (void)app.hide_window("overlay");
    active = false;
    look.clear();
    (void)app.taken();
    if (c.open_before) open_first();
    vlog::Capture cap;
    press_for(c.held_ns, c.kind);
    EXPECT_NE(cap.text().find(fmt::format("[ptt] released, held={} was_open={}", c.held, c.open_before)),
              std::string::npos)
        << cap.text();
    EXPECT_EQ(overlay::is_open(), c.open_after);
    EXPECT_EQ(app.window_visible("overlay"), c.open_after);
    EXPECT_FALSE(agent::KEY_HELD.load());
    const auto events = app.taken();
    const bool closed = std::find(events.begin(), events.end(), kClosed) != events.end();
    EXPECT_EQ(closed, !c.open_after);
    // A hold with the overlay not hands-free listens only while the key is
    // down; the tap resets look mode instead.
    EXPECT_EQ(agent::PUSH_TO_TALK.exchange(false), true);
    std::vector<std::string> want{"hold started", "hold ended"};
    if (!c.held) want.push_back("reset");
    EXPECT_EQ(look, want);
  }
}

TEST_F(OverlayTest, TheOverlayShortcutsReleaseIsMeasured) {
  auto key = shell::on_global_shortcut(app);
  const std::string shortcut = shell::overlay_hotkey();
  key(shortcut, true);
  clock.advance_ns(349'000'000);
  key(shortcut, false);
  EXPECT_TRUE(overlay::is_open()) << "a tap that opened it";
  key(shortcut, true);
  clock.advance_ns(349'000'000);
  key(shortcut, false);
  EXPECT_FALSE(overlay::is_open()) << "a tap on the open overlay";
  key(shortcut, true);
  clock.advance_ns(350'000'000);
  key(shortcut, false);
  EXPECT_TRUE(overlay::is_open()) << "a hold";
  key(shortcut, true);
  clock.advance_ns(2'000'000'000);
  key(shortcut, false);
  EXPECT_TRUE(overlay::is_open()) << "a hold keeps it";
}

TEST_F(OverlayTest, KeyRepeatsChangeNothingAndAReleaseWithoutAPressIsIgnored) {
  vlog::Capture cap;
  overlay::ptt_released(app, overlay::kMeasure);
  EXPECT_TRUE(app.taken().empty());
  EXPECT_EQ(cap.text(), "");

  overlay::ptt_pressed(app);
  EXPECT_TRUE(agent::KEY_HELD.load());
  for (int i = 0; i < 3; ++i) {
    clock.advance_ns(30'000'000);
    overlay::ptt_pressed(app);
  }
  const std::string text = cap.text();
  size_t repeats = 0;
  for (size_t at = 0; (at = text.find("[ptt] repeat Pressed ignored (hold in progress)", at)) != std::string::npos; ++at)
    ++repeats;
  EXPECT_EQ(repeats, 3u) << "each repeat says so";
  // Only the first press opened, chimed and started a conversation, and the
  // repeats did not move the press: released 90 ms after it, a tap.
  EXPECT_EQ(chimes, 1);
  EXPECT_EQ(asked, std::vector<std::string>{"<none>"});
  EXPECT_EQ(app.taken(), (std::vector<std::string>{kShown, kOpened}));
  overlay::ptt_released(app, overlay::kMeasure);
  EXPECT_NE(cap.text().find("[ptt] released, held=false was_open=false"), std::string::npos);
  EXPECT_TRUE(overlay::is_open());
  // The press is gone: a second release does nothing.
  overlay::ptt_released(app, overlay::kMeasure);
  EXPECT_TRUE(app.taken().empty());
  // The next hold's first press is a press again, not a repeat.
  overlay::ptt_pressed(app);
  const std::string next = cap.text().substr(text.size());
  EXPECT_EQ(next.find("[ptt] repeat Pressed ignored"), std::string::npos);
  EXPECT_NE(next.find("[ptt] pressed, was open="), std::string::npos);
}

TEST_F(OverlayTest, TwoTapsOpenHandsFreeThenCloseAndEndTheConversation) {
  vlog::Capture cap;
  overlay::ptt_tapped(app);
  EXPECT_TRUE(overlay::hands_free_for_tests());
  EXPECT_TRUE(overlay::is_open());
  EXPECT_EQ(overlay::opened_at(), clock.now_ms());
  EXPECT_TRUE(active);
  EXPECT_EQ(app.taken(), (std::vector<std::string>{kShown, kOpened}));
  overlay::ptt_tapped(app);
  EXPECT_FALSE(overlay::hands_free_for_tests());
  EXPECT_FALSE(overlay::is_open());
  EXPECT_EQ(overlay::opened_at(), 0);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(app.window_visible("overlay"));
  EXPECT_EQ(app.taken(), (std::vector<std::string>{kHidden, kClosed}));
  EXPECT_EQ(overlay::TAP_GENERATION.load(), 2u);
  EXPECT_NE(cap.text().find("[ptt] tapped: listening hands-free until the next tap"), std::string::npos);
  EXPECT_NE(cap.text().find("[ptt] tapped while open: Ask Nimbo closes"), std::string::npos);
}

TEST_F(OverlayTest, AHeldPressOnAHandsFreeOverlayKeepsListeningWithoutTheKey) {
  overlay::ptt_tapped(app);
  press_for(600'000'000);
  EXPECT_TRUE(overlay::is_open());
  EXPECT_FALSE(agent::PUSH_TO_TALK.load());
}

TEST_F(OverlayTest, TheChordClosesOnceAnsweredUnlessHandsFree) {
  // Held from closed: the release starts a closer for the next generation,
  // and only that generation closes.
  overlay::ptt_pressed(app);
  overlay::chord_released(app);
  ASSERT_EQ(closers, std::vector<uint64_t>{1});
  EXPECT_TRUE(overlay::is_open());
  (void)app.taken();
  overlay::close_by_generation(app, 0);
  app.drain();
  EXPECT_TRUE(overlay::is_open());
  overlay::close_by_generation(app, 1);
  EXPECT_TRUE(overlay::is_open()) << "the close waits for the main loop";
  app.drain();
  EXPECT_FALSE(overlay::is_open());
  EXPECT_EQ(app.taken(), (std::vector<std::string>{kHidden, kClosed}));

  // A tap moves the generation on, so an older closer no longer closes.
  overlay::ptt_tapped(app);  // generation 2, hands-free
  agent::PUSH_TO_TALK = true;
  overlay::ptt_pressed(app);
  overlay::chord_released(app);
  EXPECT_EQ(closers, std::vector<uint64_t>{1}) << "hands-free: no closer";
  EXPECT_FALSE(agent::PUSH_TO_TALK.load()) << "hands-free listening resumed";
  overlay::close_by_generation(app, 1);
  app.drain();
  EXPECT_TRUE(overlay::is_open());
}

TEST_F(OverlayTest, TheNotchIslandTakesTheOverlaysPlaceAndEverythingElseHappens) {
  ASSERT_TRUE(app.create_window({.label = "notch"}));
  app.screens = {{{0, 0, 1512, 982}, {0, 24, 1512, 958}}};
  notch::apply_on_main(app);
  ASSERT_EQ(notch::layout().mode, "floating");
  (void)app.taken();

  overlay::ptt_tapped(app);
  overlay::wake_heard(app);
  overlay::wake_addressed(app, "");
  start_error = "no service";
  overlay::wake_addressed(app, "what's next");
  overlay::present(app);  // asked for outright, it does show
  const auto events = app.taken();

  // Back to a layout without a screen before anything can fail.
  app.screens.clear();
  notch::apply_on_main(app);
  ASSERT_EQ(notch::layout().mode, "off");

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::count(events.begin(), events.end(), kShown), 1) << "only the outright present";
  EXPECT_EQ(events.back(), kShown);
  EXPECT_TRUE(overlay::is_open());
  EXPECT_EQ(chimes, 4);
  EXPECT_EQ(std::count(events.begin(), events.end(), kOpened), 2);
  EXPECT_NE(std::find(events.begin(), events.end(), "wake-heard null"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), R"(wake-question "what's next")"), events.end());
}

TEST_F(OverlayTest, SignedOutOpeningChimesAndStartsNoConversation) {
  backend::set_session_token(std::nullopt);
  overlay::ptt_pressed(app);
  EXPECT_EQ(chimes, 1);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(overlay::is_open());
  // The bar is told why nothing listens.
  EXPECT_EQ(app.taken(), (std::vector<std::string>{kShown, kOpened, R"(live-error "The voice needs sign-in.")"}));

  // Signed in, a refused start leaves the overlay open for the on-device
  // conversation.
  overlay::toggle_overlay(app);
  backend::set_session_token("token");
  start_error = "the voice needs sign-in";
  vlog::Capture cap;
  overlay::ptt_tapped(app);
  EXPECT_TRUE(overlay::is_open());
  EXPECT_NE(cap.text().find("[overlay] voice agent failed to start (the voice needs sign-in) -- on-device "
                            "conversation instead"),
            std::string::npos);
  const auto events = app.taken();
  EXPECT_NE(std::find(events.begin(), events.end(),
                      R"(live-error "Nimbo's voice couldn't start just now. Try again in a moment.")"),
            events.end());
}

TEST_F(OverlayTest, ARunningSelfTestEndsWhenTheUserTakesOver) {
  EXPECT_FALSE(overlay::end_selftest());
  EXPECT_EQ(stops, 0);

  agent::SELF_TEST = true;
  active = true;  // the test's own conversation
  vlog::Capture cap;
  overlay::ptt_tapped(app);
  EXPECT_FALSE(agent::SELF_TEST.load());
  EXPECT_NE(cap.text().find("[ptt] tapped during a self-test: the test ends, theirs begins"), std::string::npos);
  // The test's conversation ended, then the ordinary tap rule opened theirs.
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(overlay::is_open());
  EXPECT_TRUE(overlay::hands_free_for_tests());
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_NE(slurp(app_paths::product_log_dir() / "voice.log").find("[selftest] ended: they opened Nimbo"),
            std::string::npos);
}

TEST_F(OverlayTest, TheShortcutFromAPageOpensResumesOrCloses) {
  vlog::Capture cap;
  overlay::overlay_hotkey_fired(app);
  EXPECT_TRUE(overlay::is_open());
  EXPECT_NE(cap.text().find("[overlay] hotkey fired, was open=false"), std::string::npos);
  // In hold-to-talk mode it goes back to hands-free instead of closing.
  agent::PUSH_TO_TALK = true;
  overlay::overlay_hotkey_fired(app);
  EXPECT_FALSE(agent::PUSH_TO_TALK.load());
  EXPECT_TRUE(overlay::is_open());
  overlay::overlay_hotkey_fired(app);
  EXPECT_FALSE(overlay::is_open());

  PanelApp bare;
  overlay::overlay_hotkey_fired(bare);
  EXPECT_NE(cap.text().find("[overlay] hotkey fired but no \"overlay\" window exists -- did setup() fail to build "
                            "it?"),
            std::string::npos);
}

TEST_F(OverlayTest, TheWakePhraseStartsAConversationOrFallsBackToTheOverlay) {
  // Started: the trimmed words open it and the page is asked nothing.
  overlay::wake_addressed(app, "  what is on today \n");
  EXPECT_EQ(asked, std::vector<std::string>{"what is on today"});
  EXPECT_TRUE(overlay::is_open());
  EXPECT_EQ(chimes, 1);
  for (const auto& e : app.taken()) EXPECT_EQ(e.rfind("wake-question", 0), std::string::npos) << e;

  // Failed: the overlay opens and the page asks the question.
  overlay::reset_state();
  start_error = "busy";
  vlog::Capture cap;
  overlay::wake_addressed(app, "call mum");
  EXPECT_NE(cap.text().find("[wake] voice agent failed to start (busy) -- falling back to the overlay"),
            std::string::npos);
  // Shown once by the voice start and again by the fallback.
  EXPECT_EQ(app.taken(), (std::vector<std::string>{kShown, kShown, kOpened, R"(wake-question "call mum")"}));

  // Signed out with only white space: no conversation, no question, and
  // the bar says why nothing listens.
  backend::set_session_token(std::nullopt);
  asked.clear();
  overlay::wake_addressed(app, "   ");
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(app.taken(), (std::vector<std::string>{kShown, kOpened, R"(live-error "The voice needs sign-in.")"}));

  PanelApp bare;
  overlay::wake_addressed(bare, "hello");
  overlay::wake_heard(bare);
  EXPECT_NE(cap.text().find("[wake] addressed but no \"overlay\" window exists"), std::string::npos);
  EXPECT_TRUE(bare.taken().empty());
}

TEST_F(OverlayTest, PresentingOnlyWhileAConversationIsOpenAndTheOverlaysHeight) {
  vlog::Capture cap;
  overlay::present_if_open(app);
  EXPECT_NE(cap.text().find("[overlay] present refused: no conversation is open"), std::string::npos);
  EXPECT_FALSE(app.window_visible("overlay"));
  active = true;
  overlay::present_if_open(app);
  overlay::present_if_open(app);  // already showing: once only
  EXPECT_EQ(app.taken(), std::vector<std::string>{kShown});

  app.frames["overlay"] = {500, 40, 460, 120};
  for (auto [asked_for, want] : {std::pair{20.0, 70.0}, {900.0, 700.0}, {333.5, 333.5}}) {
    overlay::resize(app, asked_for);
    EXPECT_EQ(app.frames["overlay"].width, 460);
    EXPECT_EQ(app.frames["overlay"].height, want);
  }
  EXPECT_NE(cap.text().find("[overlay] resize_overlay: requested=20 clamped=70"), std::string::npos);
}

TEST_F(OverlayTest, ACircledAreaIsToldToTheRunningConversation) {
  EXPECT_FALSE(agent::announce_circled_area("Fixture"));
  auto queue = std::make_shared<agent::TextQueue>();
  agent::register_conversation({std::make_shared<std::atomic<bool>>(true), queue});
  EXPECT_TRUE(agent::announce_circled_area("Fixture"));
  auto sent = queue->try_receive();
  agent::unregister_conversation(queue);
  ASSERT_TRUE(sent);
  EXPECT_EQ(json::parse(*sent),
            (json{{"type", "UpdatePrompt"},
                  {"prompt",
                   "\nRIGHT NOW: the user has just circled an area of their screen in Fixture with the hotkey "
                   "(Super+Alt) held. Their question now is about that area: call explain_on_screen with it, in "
                   "their words, and say only a few words while it works. Do not call whats_in_front for it."}}));
}

}  // namespace
