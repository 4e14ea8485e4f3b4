// The plug-ins in the real program: the hotkeys held on a real X server by
// the window shell, and nothing grabbed when headless.
#include <gtest/gtest.h>

#include "app/shortcuts.h"
#include "tests/app/child.h"
#include "tests/app/xvfb.h"

// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace testapp;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PluginsProgram, WindowShellHoldsTheOverlayAndHelperHotkeys) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testsupport::TempHome home;
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  Child app({}, {"DISPLAY=" + x.display(), "GDK_BACKEND=x11"});
  app.wait_for(R"(\+\d+ ms setup ends)");
  // Another client cannot have them: the program holds both.
  auto probe = shell::GlobalShortcuts::start({"alt+a", "alt+j"}, [](const std::string&, bool) {}, x.display());
  EXPECT_TRUE(probe->grabbed().empty());
  // A press goes to the program's handler, which leaves it be.
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  for (KeySym k : {XK_Alt_L, XK_a}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
  for (KeySym k : {XK_a, XK_Alt_L}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  EXPECT_EQ(app.stop(SIGTERM), 0);
  std::string out = app.output();
  EXPECT_EQ(count(out, "[shortcuts]"), 0u) << out;
  // The banner watcher's start and stop lines are the only ones.
  EXPECT_EQ(count(out, "[notifications]"), count(out, "[notifications] watcher ")) << out;
}

TEST(PluginsProgram, HeadlessSaysOnceThatNothingIsGrabbed) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testsupport::LoopbackServer backend;
  Child app({"--headless"}, backend_env(backend));
  app.wait_for(R"(\+\d+ ms setup ends)");
  EXPECT_EQ(app.stop(SIGTERM), 0);
  std::string out = app.output();
  EXPECT_EQ(count(out, "[shortcuts] no X display -- global shortcuts are not grabbed\n"), 1u) << out;
  EXPECT_EQ(count(out, "[shortcuts]"), 1u) << out;
}

}  // namespace
