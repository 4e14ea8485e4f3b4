// The XTest keyboard on the rig: text typed and a key pressed while the user
// holds a modifier (a dictation chord still down, Ctrl) arrive as the plain
// characters, and the held key is down again afterwards.
#include <gtest/gtest.h>

#include "capture/screen_look.h"
#include "platform/keys.h"
#include "tests/capture/rig.h"
#include "tests/capture/rig_desk.h"

// After everything else: Xlib's macros (None, True) would break them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

struct RigKeys : ::testing::Test {
  rig::Desktop desktop;
  rig::Child app;
  Display* user = nullptr;  // the user's own hands on the keyboard

  void SetUp() override {
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    ASSERT_TRUE(desktop.start_fixture(app));
    ASSERT_TRUE(rig::open_rig_desk(app.pid()));
    user = XOpenDisplay(nullptr);
    ASSERT_NE(user, nullptr);
  }
  void TearDown() override {
    if (user) XCloseDisplay(user);
    screen_look::install_desk(nullptr);
  }
  void run(const std::string& c) {
    app.send(c);
    ASSERT_TRUE(app.expect("ok")) << c;
  }
  bool down(KeySym k) {
    char keys[32] = {};
    XQueryKeymap(user, keys);
    const KeyCode kc = XKeysymToKeycode(user, k);
    return keys[kc / 8] & (1 << (kc % 8));
  }
  unsigned locked() {
    XkbStateRec s{};
    XkbGetState(user, XkbUseCoreKbd, &s);
    return s.locked_mods;
  }
};

TEST_F(RigKeys, TextTypedWhileAModifierIsHeldArrivesPlainAndTheModifierStaysHeld) {
  auto keyboard = keys::open_xtest();
  ASSERT_TRUE(keyboard) << keyboard.error();
  struct Case {
    const char* name;
    KeySym held;  // a key held down, or NoSymbol
    bool caps;    // Caps Lock on
  };
  int n = 0;
  for (const auto& c : std::vector<Case>{{"Ctrl held", XK_Control_L, false},
                                          {"Alt held", XK_Alt_L, false},
                                          {"Ctrl and Shift held", XK_Shift_L, false},
                                          {"Caps Lock on", NoSymbol, true}}) {
    SCOPED_TRACE(c.name);
    const std::string box = "box" + std::to_string(++n);
    run("field " + box);
    run("focus " + box);
    ASSERT_TRUE(rig::wait_until([] { return screen_look::focus_is_text_box(); }, 20s));
    std::vector<KeyCode> held;
    if (c.held == XK_Shift_L) held.push_back(XKeysymToKeycode(user, XK_Control_L));
    if (c.held != NoSymbol) held.push_back(XKeysymToKeycode(user, c.held));
    for (KeyCode kc : held) XTestFakeKeyEvent(user, kc, True, CurrentTime);
    if (c.caps) XkbLockModifiers(user, XkbUseCoreKbd, LockMask, LockMask);
    XSync(user, False);

    EXPECT_TRUE((*keyboard)->type_text("abc Déjà 42"));
    EXPECT_TRUE(rig::wait_until([&] { return rig::fixture_field(app, box) == "abc Déjà 42"; }, 10s))
        << "the box holds \"" << rig::fixture_field(app, box) << "\"";
    if (c.held != NoSymbol) { EXPECT_TRUE(down(c.held)) << "the held key is down again after the typing"; }
    if (c.caps) { EXPECT_EQ(locked() & LockMask, static_cast<unsigned>(LockMask)) << "Caps Lock is on again"; }

    // A single key is pressed with no modifier but the one asked for.
    EXPECT_TRUE((*keyboard)->press(keys::kA));
    EXPECT_TRUE(rig::wait_until([&] { return rig::fixture_field(app, box) == "abc Déjà 42a"; }, 10s))
        << "the box holds \"" << rig::fixture_field(app, box) << "\"";

    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(user, *it, False, CurrentTime);
    if (c.caps) XkbLockModifiers(user, XkbUseCoreKbd, LockMask, 0);
    XSync(user, False);
  }
}

// Characters the layout lacks go out on spare keys. An app busy while they
// are typed reads the keys' mapping only once it comes to the events, so a
// key emptied or given another character by then typed nothing.
TEST_F(RigKeys, CharactersOutsideTheLayoutReachAnAppThatWasBusyWhileTheyWereTyped) {
  auto keyboard = keys::open_xtest();
  ASSERT_TRUE(keyboard) << keyboard.error();
  run("field busy");
  run("focus busy");
  ASSERT_TRUE(rig::wait_until([] { return screen_look::focus_is_text_box(); }, 20s));
  const std::string text = "Déjà vu — señor ü";
  run("stall 1500");
  EXPECT_TRUE((*keyboard)->type_text(text));
  EXPECT_TRUE(rig::wait_until([&] { return rig::fixture_field(app, "busy") == text; }, 10s))
      << "the box holds \"" << rig::fixture_field(app, "busy") << "\"";
  // Typed again once the app is idle, the lent keys serve as they are.
  EXPECT_TRUE((*keyboard)->type_text(" é"));
  EXPECT_TRUE(rig::wait_until([&] { return rig::fixture_field(app, "busy") == text + " é"; }, 10s))
      << "the box holds \"" << rig::fixture_field(app, "busy") << "\"";
  // A keyboard of its own for one text (dictation without a desk), closed
  // at once while the app is still busy.
  run("stall 1500");
  {
    auto once = keys::open_xtest();
    ASSERT_TRUE(once) << once.error();
    EXPECT_TRUE((*once)->type_text(" ß \U0001F600"));
  }
  EXPECT_TRUE(rig::wait_until([&] { return rig::fixture_field(app, "busy") == text + " é ß \U0001F600"; }, 10s))
      << "the box holds \"" << rig::fixture_field(app, "busy") << "\"";
}

}  // namespace
