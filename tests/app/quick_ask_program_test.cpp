// The real program under Xvfb: Alt+Space from another client opens the
// quick-ask window.
#include <gtest/gtest.h>

#include "tests/app/child.h"
#include "tests/app/x_errors.h"
#include "tests/app/xvfb.h"
#include "tests/support/temp_home.h"

// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace testapp;

// The viewable window titled `title`, with its size.
std::optional<std::pair<int, int>> viewable(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    std::string n = name;
    XFree(name);
    XWindowAttributes a{};
    if (n == title && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
      return std::make_pair(a.width, a.height);
  }
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &count)) return std::nullopt;
  std::optional<std::pair<int, int>> found;
  for (unsigned i = 0; i < count && !found; ++i) found = viewable(d, kids[i], title);
  if (kids) XFree(kids);
  return found;
}

TEST(QuickAskProgram, AltSpaceOpensTheQuickAskWindow) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testsupport::TempHome home;
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  Child app({}, {"DISPLAY=" + x.display(), "GDK_BACKEND=x11"});
  app.wait_for(R"(\[hotkey\] quick ask is on Alt\+Space)");
  app.wait_for(R"(\+\d+ ms setup ends)");
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  // The program makes and drops windows while the tree is walked; Xlib's
  // own handler would end this test (leaving the program running) on the
  // first window that went away between two requests.
  testapp::IgnoredXErrors quiet;
  EXPECT_FALSE(viewable(d, DefaultRootWindow(d), "Ask Nimbo"));
  // A busy machine can take its time; a press that found no window after
  // a while is sent again (a press that did land shows the window, so it is
  // never toggled away).
  std::optional<std::pair<int, int>> size;
  for (int attempt = 0; attempt < 3 && !size; ++attempt) {
    for (KeySym k : {XK_Alt_L, XK_space}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
    for (KeySym k : {XK_space, XK_Alt_L}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
    XSync(d, False);
    for (int i = 0; i < 100 && !size; ++i) {
      usleep(100'000);
      size = viewable(d, DefaultRootWindow(d), "Ask Nimbo");
    }
  }
  ASSERT_TRUE(size) << app.output();
  EXPECT_EQ(*size, std::make_pair(680, 480));
  XCloseDisplay(d);
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

}  // namespace
