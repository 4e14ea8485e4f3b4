// The front process as the window manager names it, on a private X server
// where the test plays the window manager: it follows every change of the
// active window, and a window whose process is set late is not taken for
// one without a process.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/x11.h"
#include "tests/app/xvfb.h"

namespace {

struct Desk {
  testapp::Xvfb x;
  Display* d = nullptr;
  std::string saved;
  bool had = false;
  Desk() {
    if (const char* v = std::getenv("DISPLAY")) had = true, saved = v;
    if (x.display().empty()) return;
    setenv("DISPLAY", x.display().c_str(), 1);
    d = XOpenDisplay(nullptr);
  }
  ~Desk() {
    if (d) XCloseDisplay(d);
    if (had) setenv("DISPLAY", saved.c_str(), 1);
    else unsetenv("DISPLAY");
  }
  Window window(std::optional<long> pid) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    if (pid) set_pid(w, *pid);
    XSync(d, False);
    return w;
  }
  void set_pid(Window w, long pid) {
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSync(d, False);
  }
  void activate(Window w) {
    long id = static_cast<long>(w);
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
    XSync(d, False);
  }
};

TEST(Workspace, TheActivePidFollowsTheActiveWindow) {
  Desk desk;
  ASSERT_NE(desk.d, nullptr) << "Xvfb did not start";
  auto ws = x11::Workspace::open();
  ASSERT_TRUE(ws) << ws.error();
  EXPECT_EQ((*ws)->active_pid(), std::nullopt) << "no active window yet";

  const Window a = desk.window(4101), b = desk.window(4202), late = desk.window(std::nullopt);
  struct Step {
    const char* what;
    Window active;
    std::optional<long> set_late_pid;
    std::optional<int> pid;
  };
  const Step steps[] = {
      {"first window", a, std::nullopt, 4101},
      {"the same window again", a, std::nullopt, 4101},
      {"another window", b, std::nullopt, 4202},
      {"back to the first", a, std::nullopt, 4101},
      {"a window with no process yet", late, std::nullopt, std::nullopt},
      {"its process set while it stays active", late, 4303, 4303},
      {"none active", 0, std::nullopt, std::nullopt},
      {"the second again after none", b, std::nullopt, 4202},
  };
  for (const auto& s : steps) {
    if (s.set_late_pid) desk.set_pid(late, *s.set_late_pid);
    desk.activate(s.active);
    EXPECT_EQ((*ws)->active_pid(), s.pid) << s.what;
  }
}

// The window manager names itself on the window its root names, which
// names itself back; a window left behind by one that has gone does not.
TEST(Workspace, TheWindowManagerIsNamedByTheWindowItsRootNames) {
  Desk desk;
  ASSERT_NE(desk.d, nullptr) << "Xvfb did not start";
  auto ws = x11::Workspace::open();
  ASSERT_TRUE(ws) << ws.error();
  EXPECT_EQ((*ws)->window_manager(), std::nullopt) << "none runs yet";
  auto set_check = [&](Window on, Window to) {
    long id = static_cast<long>(to);
    XChangeProperty(desk.d, on, XInternAtom(desk.d, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
  };
  const Window check = desk.window(std::nullopt);
  const std::string name = "Openbox";
  XChangeProperty(desk.d, check, XInternAtom(desk.d, "_NET_WM_NAME", False), XInternAtom(desk.d, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
  set_check(DefaultRootWindow(desk.d), check);
  XSync(desk.d, False);
  EXPECT_EQ((*ws)->window_manager(), std::nullopt) << "the window does not name itself back";
  set_check(check, check);
  XSync(desk.d, False);
  EXPECT_EQ((*ws)->window_manager(), "Openbox");
}

}  // namespace
