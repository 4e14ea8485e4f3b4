// The seven panels of the real window shell under a private X server with
// openbox, read from outside as another client would: each one kept above,
// on every workspace and out of the taskbar and pager, and only the ones
// with text fields taking keys; the card shows without the focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/gtk_shell.h"
#include "app/panels.h"
#include "app/setup.h"
#include "core/log.h"
#include "tests/app/shell_on_x.h"

#include <glib.h>

// Last: Xlib defines short macros (None, Status, Bool).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;

// The window manager of the test's display, gone with the test.
class Openbox {
 public:
  explicit Openbox(const std::string& display) {
    std::string d = "DISPLAY=" + display;
    std::vector<char*> env{d.data(), nullptr};
    std::string prog = "openbox", flag = "--sm-disable";
    char* argv[] = {prog.data(), flag.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawnp(&pid_, "openbox", &fa, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Openbox() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

struct XView {
  Display* dpy = nullptr;
  explicit XView(const std::string& display) { dpy = XOpenDisplay(display.c_str()); }
  ~XView() {
    if (dpy) XCloseDisplay(dpy);
  }
  // The shown client window with this title, under the window manager's
  // frames.
  ::Window find(::Window under, const std::string& title) {
    ::Window root_ret, parent, found = 0;
    ::Window* kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, under, &root_ret, &parent, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes attrs{};
      const bool shown = XGetWindowAttributes(dpy, kids[i], &attrs) && attrs.map_state == IsViewable;
      if (XFetchName(dpy, kids[i], &name) && name) {
        if (shown && title == name) found = kids[i];
        XFree(name);
      }
      if (!found) found = find(kids[i], title);
    }
    if (kids) XFree(kids);
    return found;
  }
  ::Window find(const std::string& title) { return find(DefaultRootWindow(dpy), title); }
  bool input_hint(::Window w) {
    XWMHints* h = XGetWMHints(dpy, w);
    bool input = !h || !(h->flags & InputHint) || h->input;
    if (h) XFree(h);
    return input;
  }
  std::vector<std::string> states(::Window w) {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> out;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                           &n, &after, &data) == Success &&
        data) {
      for (unsigned long i = 0; i < n; ++i) {
        char* name = XGetAtomName(dpy, reinterpret_cast<Atom*>(data)[i]);
        out.emplace_back(name);
        XFree(name);
      }
      XFree(data);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The workspace number the window manager gives the window;
  // 0xFFFFFFFF is every workspace.
  std::optional<unsigned long> desktop(::Window w) {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> out;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_DESKTOP", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &n, &after, &data) == Success &&
        data) {
      if (n == 1) out = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;
      XFree(data);
    }
    return out;
  }
  ::Window active() {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window w = 0;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        data) {
      if (n == 1) w = *reinterpret_cast<::Window*>(data);
      XFree(data);
    }
    return w;
  }
};

TEST(PanelWindows, StatesAndFocusSeenFromOutside) {
  if (!testapp::have("Xvfb") || !testapp::have("openbox"))
    GTEST_SKIP() << "Xvfb or openbox is not installed (scripts/deps.sh installs them)";
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  Openbox wm(x.display());
  ASSERT_TRUE(wm.started());
  auto created = testapp::shell_on(x, "panel_windows_test");
  ASSERT_TRUE(created) << created.error();
  shell::GtkApp& app = **created;
  XView view(x.display());
  ASSERT_TRUE(view.dpy);

  struct Want {
    const char* label;
    const char* title;
    bool keys;
  };
  // The overlay and the sticky plan take keys once clicked (their Escape),
  // never on showing.
  const Want wants[] = {{"overlay", "Nimbo", true},          {"popover", "Nimbo Inbox", true},
                        {"quickask", "Ask Nimbo", true},     {"sticky", "Nimbo's plan", true},
                        {"look", "Nimbo look", false},       {"notch", "Nimbo status", false},
                        {"card", "Nimbo", true}};
  const std::vector<std::string> panel_states = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_PAGER",
                                                 "_NET_WM_STATE_SKIP_TASKBAR"};
  std::mutex mu;
  std::vector<std::string> presented;
  app.listen("overlay-visible", [&](const nlohmann::json& p) {
    std::lock_guard lock(mu);
    if (p.value("visible", false)) presented.push_back(p.value("window", ""));
  });
  std::vector<std::string> failures;
  vlog::Capture log;
  std::thread driver([&] {
    auto main = [&](auto f) {
      std::promise<decltype(f())> p;
      auto fut = p.get_future();
      app.post_main([&] { p.set_value(f()); });
      return fut.get();
    };
    auto until = [&](const std::string& what, const std::function<bool()>& ok) {
      const auto end = std::chrono::steady_clock::now() + 5s;
      while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(20ms);
      }
      failures.push_back("never: " + what);
      return false;
    };
    main([&] {
      shell::build_panels(app);
      return 0;
    });
    for (const auto& w : wants) {
      // Overlay and card share a title: one is shown at a time.
      panels::present_panel(app, w.label);
      ::Window xw = 0;
      const std::string label = w.label;
      if (!until(label + " mapped", [&] {
            return main([&] { return app.window_visible(label); }) && (xw = view.find(w.title)) != 0 &&
                   !view.states(xw).empty();
          }))
        continue;
      if (!until(label + " states", [&] {
            auto s = view.states(xw);
            return std::includes(s.begin(), s.end(), panel_states.begin(), panel_states.end());
          })) {
        std::string seen;
        for (const auto& st : view.states(xw)) seen += " " + st;
        failures.push_back(label + " has" + seen);
      }
      // Openbox keeps "on every workspace" as the workspace number
      // 0xFFFFFFFF rather than as the STICKY state; either one will do.
      until(label + " on every workspace", [&] {
        auto s = view.states(xw);
        return std::count(s.begin(), s.end(), "_NET_WM_STATE_STICKY") > 0 || view.desktop(xw) == 0xFFFFFFFFul;
      });
      if (view.input_hint(xw) != w.keys)
        failures.push_back(label + (w.keys ? " takes no keys" : " takes the focus"));
      if (label == "quickask") until("quick ask focused", [&] { return view.active() == xw; });
      if ((label == "card" || label == "overlay" || label == "sticky") && view.active() == xw)
        failures.push_back("the " + label + " took the focus when shown");
      main([&] { return app.hide_window(label).has_value(); });
      until(label + " hidden", [&] { return !main([&] { return app.window_visible(label); }); });
    }
    app.request_exit(0);
  });
  g_timeout_add_seconds(
      150,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "the panel window test never finished\n");
        std::_Exit(1);
      },
      nullptr);
  app.run_loop();
  driver.join();
  EXPECT_EQ(failures, std::vector<std::string>{}) << log.text();
  for (const char* frosted : {"overlay", "sticky", "card"})
    EXPECT_NE(log.text().find(fmt::format(
                  "[frost] {}: no window material (no compositor); the page's own tint still draws", frosted)),
              std::string::npos);
  EXPECT_NE(log.text().find("[overlay] converted \"notch\" window to a non-activating panel"), std::string::npos);
  std::lock_guard lock(mu);
  EXPECT_EQ(presented, (std::vector<std::string>{"overlay", "popover", "quickask", "sticky", "look", "notch", "card"}));
}

}  // namespace
