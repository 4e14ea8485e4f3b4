// The shell's plug-ins: shortcut strings and their grabs on a real X
// server, the notification service, and the updater's configuration.
#include <gtest/gtest.h>
#include <libnotify/notify.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>

#include "commands/config.h"
#include "app/notify_plugin.h"
#include "app/shortcuts.h"
#include "tests/app/xvfb.h"
#include "tests/support/scoped_env.h"

// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

TEST(ShortcutStrings, ParseToOneCanonicalForm) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: not a shortcut
  };
  const Case cases[] = {
      {"alt+a", "alt+a"},
      {"alt+j", "alt+j"},
      {"Alt+A", "alt+a"},
      {"option+a", "alt+a"},
      {"shift+alt+a", "alt+shift+a"},
      {"super+ctrl+shift+alt+f12", "ctrl+alt+shift+super+f12"},
      {"cmd+space", "super+space"},
      {"CmdOrCtrl+1", "ctrl+1"},
      {"control+Enter", "ctrl+enter"},
      {"F5", "f5"},
      {"x", "x"},
      {"", nullptr},
      {"alt+", nullptr},
      {"+a", nullptr},
      {"alt++a", nullptr},
      {"alt+hyper", nullptr},
      {"hyper+a", nullptr},
      {"alt+aa", nullptr},
      {"alt+f", "alt+f"},
      {"alt+f123", nullptr},
      {"alt+a+b", nullptr},
      {"alt+é", nullptr},
  };
  for (const auto& c : cases) {
    auto s = shell::parse_shortcut(c.text);
    if (!c.canonical) {
      EXPECT_FALSE(s) << c.text;
      continue;
    }
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(shell::to_string(*s), c.canonical) << c.text;
    EXPECT_EQ(shell::parse_shortcut(shell::to_string(*s)), s) << c.text;
  }
  EXPECT_EQ(shell::parse_shortcut("ALT+Shift+A"), shell::parse_shortcut("shift+alt+a"));
  EXPECT_NE(shell::parse_shortcut("alt+a"), shell::parse_shortcut("alt+shift+a"));
  EXPECT_NE(shell::parse_shortcut("alt+a"), shell::parse_shortcut("alt+j"));
}

// Press and release events the grab thread handed over.
struct Presses {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, bool>> seen;

  shell::GrabHandler handler() {
    return [this](const std::string& s, bool pressed) {
      std::lock_guard lock(m);
      seen.emplace_back(s, pressed);
      cv.notify_all();
    };
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return seen.size() >= n; });
  }
};

void tap(Display* d, std::vector<KeySym> keys) {
  for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
  XSync(d, False);
}

TEST(GlobalShortcuts, AltAOnTheXServerCallsTheHandlerOnce) {
  if (!testapp::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  Presses p;
  auto grabs = shell::GlobalShortcuts::start({"alt+a", "alt+j"}, p.handler(), x.display());
  ASSERT_TRUE(grabs->active());
  EXPECT_EQ(grabs->grabbed(), (std::vector<std::string>{"alt+a", "alt+j"}));

  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  // A plain "a", and "a" with Shift, are not the shortcut; the alt+j that
  // follows shows they went by unseen.
  tap(d, {XK_a});
  tap(d, {XK_Shift_L, XK_a});
  tap(d, {XK_Alt_L, XK_a});
  tap(d, {XK_Alt_L, XK_j});
  ASSERT_TRUE(p.wait_for(4));
  {
    std::lock_guard lock(p.m);
    EXPECT_EQ(p.seen, (std::vector<std::pair<std::string, bool>>{
                          {"alt+a", true}, {"alt+a", false}, {"alt+j", true}, {"alt+j", false}}));
  }
  // Num Lock on does not hide the shortcut.
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Num_Lock), True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Num_Lock), False, CurrentTime);
  tap(d, {XK_Alt_L, XK_a});
  ASSERT_TRUE(p.wait_for(6));
  {
    std::lock_guard lock(p.m);
    EXPECT_EQ(p.seen[4], (std::pair<std::string, bool>{"alt+a", true}));
  }
  XCloseDisplay(d);
}

TEST(GlobalShortcuts, AKeyHeldByAnotherProgramIsSkippedNotFatal) {
  if (!testapp::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  Presses first, second;
  auto a = shell::GlobalShortcuts::start({"alt+a"}, first.handler(), x.display());
  auto b = shell::GlobalShortcuts::start({"alt+a", "alt+j"}, second.handler(), x.display());
  EXPECT_EQ(a->grabbed(), std::vector<std::string>{"alt+a"});
  EXPECT_EQ(b->grabbed(), std::vector<std::string>{"alt+j"});
  EXPECT_TRUE(b->active());
}

TEST(GlobalShortcuts, NoDisplayGrabsNothing) {
  testing::internal::CaptureStdout();
  Presses p;
  auto grabs = shell::GlobalShortcuts::start({"alt+a", "alt+j"}, p.handler(), ":65000");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(grabs->active());
  EXPECT_TRUE(grabs->grabbed().empty());
  EXPECT_EQ(out, "[shortcuts] no X display -- global shortcuts are not grabbed\n");
}

TEST(Notifications, SetUpOnceAsQuilletWithoutADaemon) {
  // No session bus: nothing can show a banner, and the start goes on.
  testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", "/nonexistent");
  bool first = notifications::init_plugin();
  EXPECT_EQ(notifications::init_plugin(), first);
  EXPECT_EQ(static_cast<bool>(notify_is_initted()), first);
  if (first) { EXPECT_STREQ(notify_get_app_name(), "Quillet"); }
}

TEST(UpdaterConfig, EndpointAndKeyAreConfigurationValues) {
  shell::AppConfig c;
  EXPECT_TRUE(std::regex_match(c.update_endpoint, std::regex(R"(https://[a-z0-9.-]+/v1/updates/latest\.json)")))
      << c.update_endpoint;
  ASSERT_EQ(c.update_public_key.size(), 152u);
  EXPECT_TRUE(std::regex_match(c.update_public_key, std::regex("[A-Za-z0-9+/]+=*")));
  auto loaded = shell::load_config();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->update_endpoint, c.update_endpoint);
  EXPECT_EQ(loaded->update_public_key, c.update_public_key);
}

}  // namespace
