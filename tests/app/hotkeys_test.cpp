// The overlay and dictation key registrations on a real X server: a shell
// whose shortcuts are grabbed by the grab thread, another X client that
// holds a key first, and quick ask's key reported and taken later.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "app/hotkeys.h"
#include "app/shortcuts.h"
#include "platform/x11.h"
#include "tests/app/xvfb.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "voice/modifier_chord.h"

// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

// A window-less shell whose shortcuts are grabbed on the X server, counting
// the registration calls.
class GrabShell final : public shell::App {
 public:
  explicit GrabShell(const std::string& display) {
    grabs = shell::GlobalShortcuts::start({}, [this](const std::string& s, bool pressed) {
      std::lock_guard lock(m);
      fired.emplace_back(s, pressed);
      cv.notify_all();
    }, display);
  }
  // The grab thread may still be handing over a key's release when a test
  // ends: stop it before the members its handler writes to are gone.
  ~GrabShell() override { grabs.reset(); }
  bool post_main(std::function<void()> task) override {
    task();
    return true;
  }
  bool on_main_thread() const override { return true; }
  Result<void> create_window(const shell::WindowSpec&) override { return {}; }
  bool has_window(std::string_view) const override { return false; }
  Result<void> show_window(std::string_view) override { return {}; }
  Result<void> hide_window(std::string_view) override { return {}; }
  bool window_visible(std::string_view) const override { return false; }
  std::vector<std::string> window_labels() const override { return {}; }
  Result<void> register_shortcut(const std::string& s) override {
    ++changes;
    return grabs->add(s);
  }
  Result<void> unregister_shortcut(const std::string& s) override {
    ++changes;
    return grabs->remove(s);
  }
  void request_exit(int) override {}
  void request_restart() override {}
  bool headless() const override { return false; }

  bool wait_for(const std::string& s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] {
      for (auto& [name, pressed] : fired)
        if (name == s && pressed) return true;
      return false;
    });
  }

  std::unique_ptr<shell::GlobalShortcuts> grabs;
  int changes = 0;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, bool>> fired;

 protected:
  void deliver_to_windows(const std::string&, const std::string&) override {}
};

// What the user is told while another program holds quick ask's key and
// quick ask opens with the next free one.
constexpr const char* kQuickAskMoved =
    "Another app already uses Alt+Space, so quick ask opens with Ctrl+Alt+Space until that app lets go of it.";

void tap(Display* d, std::vector<KeySym> keys) {
  for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
  XSync(d, False);
}

TEST(Hotkeys, OverlayShortcutIsReadTrimmedAndChangedOnlyWhenNew) {
  if (!testapp::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testsupport::TempHome home;
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  GrabShell app(x.display());
  ASSERT_TRUE(app.grabs->active());
  ASSERT_TRUE(app.register_shortcut("alt+a"));  // as the start grabs it

  testing::internal::CaptureStdout();
  ASSERT_TRUE(shell::apply_overlay_hotkey(app, " Alt+Q "));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[hotkey] overlay chord is now alt+q\n");
  EXPECT_EQ(shell::overlay_hotkey(), "alt+q");
  EXPECT_EQ(app.grabs->grabbed(), std::vector<std::string>{"alt+q"});

  auto bad = shell::apply_overlay_hotkey(app, "alt+foo");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "alt+foo is not a shortcut this app can read");

  const int before = app.changes;
  ASSERT_TRUE(shell::apply_overlay_hotkey(app, "ALT+q"));
  EXPECT_EQ(app.changes, before);

  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  tap(d, {XK_Alt_L, XK_q});
  EXPECT_TRUE(app.wait_for("alt+q"));

  ASSERT_TRUE(shell::apply_overlay_hotkey(app, ""));
  EXPECT_EQ(shell::overlay_hotkey(), "");
  EXPECT_TRUE(app.grabs->grabbed().empty());
  XCloseDisplay(d);
}

TEST(Hotkeys, ADictationKeyAnotherClientHoldsIsRefusedAndTheOldOneStays) {
  if (!testapp::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testsupport::TempHome home;
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  auto other = shell::GlobalShortcuts::start({"ctrl+alt+d"}, [](const std::string&, bool) {}, x.display());
  ASSERT_EQ(other->grabbed().size(), 1u);
  GrabShell app(x.display());

  auto kept = shell::apply_dictation_key(app, {"⌃", "⌥", "K"});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(modifier_chord::custom_dictation_key(), "control+alt+k");

  auto refused = shell::apply_dictation_key(app, {"⌃", "⌥", "D"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Another app already uses that combination. Pick another.");
  EXPECT_EQ(modifier_chord::custom_dictation_key(), "control+alt+k");

  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  tap(d, {XK_Control_L, XK_Alt_L, XK_k});
  EXPECT_TRUE(app.wait_for("control+alt+k"));
  XCloseDisplay(d);

  auto fn = shell::apply_dictation_key(app, {});
  ASSERT_TRUE(fn);
  EXPECT_EQ(*fn, std::vector<std::string>{"fn"});
  EXPECT_FALSE(modifier_chord::custom_dictation_key());
  EXPECT_TRUE(app.grabs->grabbed().empty());
}

// The capture engine's connection to the display is open (as it is in the
// running program) when quick ask asks for a key another client holds: the
// refusal still reaches the grab, is reported, and once the other client
// lets go, changing a key takes it.
TEST(Hotkeys, AKeyAnotherClientHoldsIsReportedAndTakenWhenTheKeysChange) {
  if (!testapp::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testsupport::TempHome home;
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  auto other = shell::GlobalShortcuts::start({"alt+space"}, [](const std::string&, bool) {}, x.display());
  ASSERT_EQ(other->grabbed().size(), 1u);
  // The display goes with the test, so the tests after it see DISPLAY as it was.
  testsupport::ScopedEnv display{"DISPLAY", x.display().c_str()};
  auto workspace = x11::Workspace::open();
  ASSERT_TRUE(workspace) << workspace.error();
  GrabShell app(x.display());
  shell::take_fixed_keys(app);

  testing::internal::CaptureStdout();
  shell::take_quick_ask_key(app);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[hotkey] quick ask could not take Alt+Space (another program holds alt+space) -- another app holds it\n"
            "[hotkey] quick ask is on Ctrl+Alt+Space meanwhile\n");
  auto states = shell::key_states(app);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].use, "overlay");
  EXPECT_TRUE(states[0].taken);
  EXPECT_EQ(states[1].use, "quick ask");
  EXPECT_FALSE(states[1].taken);
  EXPECT_EQ(states[1].problem, kQuickAskMoved);
  EXPECT_EQ(states[2].use, "helper");
  EXPECT_TRUE(states[2].taken);
  {
    Display* d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    tap(d, {XK_Control_L, XK_Alt_L, XK_space});
    EXPECT_TRUE(app.wait_for("ctrl+alt+space"));
    XCloseDisplay(d);
  }
  // The user gives that key to the overlay: quick ask moves on to the next.
  ASSERT_TRUE(shell::apply_overlay_hotkey(app, "ctrl+alt+space"));
  EXPECT_EQ(shell::key_states(app)[1].problem,
            "Another app already uses Alt+Space, so quick ask opens with Super+Space until that app lets go of it.");

  // The other client lets go; nothing retries until a key changes.
  other.reset();
  EXPECT_FALSE(shell::key_states(app)[1].taken);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(shell::apply_overlay_hotkey(app, "alt+q"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[hotkey] overlay chord is now alt+q\n[hotkey] quick ask is on Alt+Space\n");
  states = shell::key_states(app);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_TRUE(states[1].taken);
  EXPECT_EQ(states[1].problem, "");

  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  tap(d, {XK_Alt_L, XK_space});
  EXPECT_TRUE(app.wait_for("alt+space"));
  XCloseDisplay(d);

  // The overlay moving onto Alt+Space takes it from quick ask, and off it
  // again gives it back.
  ASSERT_TRUE(shell::apply_overlay_hotkey(app, "alt+space"));
  states = shell::key_states(app);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].shortcut, "alt+space");
  ASSERT_TRUE(shell::apply_overlay_hotkey(app, "alt+a"));
  states = shell::key_states(app);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_TRUE(states[1].taken);
  auto held = app.grabs->grabbed();
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<std::string>{"alt+a", "alt+j", "alt+space"}));
}

// The start-up notice says a held key once, in one sentence; once the
// other client lets go, reading the keys (as Settings does) takes it, and
// the key reaches the program.
TEST(Hotkeys, AKeyLetGoOfIsTakenWhenTheKeysAreReadAgain) {
  if (!testapp::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testsupport::TempHome home;
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  auto other = shell::GlobalShortcuts::start({"alt+space"}, [](const std::string&, bool) {}, x.display());
  ASSERT_EQ(other->grabbed().size(), 1u);
  GrabShell app(x.display());
  shell::take_fixed_keys(app);
  ASSERT_TRUE(shell::apply_overlay_hotkey(app, "alt+a"));
  shell::take_quick_ask_key(app);
  EXPECT_EQ(shell::taken_key_sentences(app), std::vector<std::string>{kQuickAskMoved});

  // Still held: reading again changes nothing.
  shell::retake_free_keys(app);
  EXPECT_FALSE(shell::key_states(app)[1].taken);
  other.reset();
  testing::internal::CaptureStdout();
  shell::retake_free_keys(app);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[hotkey] quick ask is on Alt+Space\n");
  EXPECT_TRUE(shell::taken_key_sentences(app).empty());
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  tap(d, {XK_Alt_L, XK_space});
  EXPECT_TRUE(app.wait_for("alt+space"));
  XCloseDisplay(d);
}

}  // namespace
