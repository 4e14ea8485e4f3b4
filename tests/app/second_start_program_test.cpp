// The real program on a desktop of its own (Xvfb, openbox with its stock
// keys, a session bus with no tray host): a second start brings the closed
// main window back and leaves with 0, Alt+Space held by the window manager
// is said once at start and on the Settings page, each time in one
// sentence, and taken without a restart once the window manager lets go of
// it; pages are drawn without compositing, and the missing tray is said at
// start, in the log and once in the main window, whose Ctrl+Q quits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "capture/tree.h"
#include "core/log.h"
#include "platform/atspi.h"
#include "support/own_process.h"
#include "tests/app/program_desktop.h"
#include "tests/app/xvfb.h"

// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using testapp::Child;

// The client window titled `title` under the window manager's frames, and
// whether it is shown.
struct Found {
  ::Window id = 0;
  bool shown = false;
};

Found find_client(Display* d, ::Window under, const std::string& title) {
  ::Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  Found found;
  if (!XQueryTree(d, under, &root, &parent, &kids, &n)) return found;
  for (unsigned i = 0; i < n && !found.id; ++i) {
    char* name = nullptr;
    if (XFetchName(d, kids[i], &name) && name) {
      if (title == name) {
        XWindowAttributes a{};
        found = {kids[i], XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable};
      }
      XFree(name);
    }
    if (!found.id) found = find_client(d, kids[i], title);
  }
  if (kids) XFree(kids);
  return found;
}

// What a window manager's close button sends.
void ask_to_close(Display* d, ::Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XSync(d, False);
}

// The texts of the program's windows on the accessibility bus.
std::vector<std::string> page_texts(ax::Accessibility& bus, pid_t pid) {
  std::vector<std::string> out;
  auto own = bus.application(pid);
  if (!own) return out;
  auto windows = bus.windows(*own);
  if (!windows) return out;
  for (const auto& w : *windows) {
    auto read = capture::read_window_tree(bus, w);
    out.insert(out.end(), read.texts.begin(), read.texts.end());
  }
  return out;
}

TEST(SecondStartProgram, BringsTheWindowBackAndTakenKeysAreReported) {
  if (testsupport::ran_in_own_process()) return;
  if (!testapp::have("Xvfb") || !testapp::have("openbox")) GTEST_SKIP() << "Xvfb and openbox (scripts/deps.sh)";
  // openbox reads its stock configuration (no rc.xml in this HOME), which
  // binds Alt+Space to the window menu.
  testapp::ProgramDesktop desktop;
  ASSERT_EQ(desktop.trouble(), "");
  Child app({}, {"QUILLET_SHELL_TRACE=1", "GDK_BACKEND=x11"});
  app.wait_for(R"(\+\d+ ms setup ends)");
  const std::string start = app.wait_for_text("[dock] no tray icon with id \"main\" -- right-click menu not attached");
  EXPECT_NE(start.find("[hotkey] quick ask could not take Alt+Space (another program holds alt+space) -- "
                       "another app holds it\n"),
            std::string::npos)
      << start;
  EXPECT_EQ(start.find("quick ask is on Alt+Space"), std::string::npos) << start;
  // Quick ask opens with the next key openbox leaves free meanwhile.
  EXPECT_NE(start.find("[hotkey] quick ask is on Ctrl+Alt+Space meanwhile\n"), std::string::npos) << start;
  // What the user is told: one sentence, once.
  const std::string sentence =
      "Another app already uses Alt+Space, so quick ask opens with Ctrl+Alt+Space until that app lets go of it.";
  const std::string notice = "[hotkey] start-up notice: " + sentence + "\n";
  EXPECT_NE(start.find(notice), std::string::npos) << start;
  EXPECT_EQ(start.find(notice), start.rfind(notice)) << start;
  EXPECT_NE(start.find("[shell] no compositing manager runs -- pages are drawn without compositing"), std::string::npos)
      << start;

  Display* d = XOpenDisplay(std::getenv("DISPLAY"));
  ASSERT_NE(d, nullptr);
  // The program makes and drops windows while the tree is walked.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Found main;
  ASSERT_TRUE(rig::wait_until([&] { return (main = find_client(d, DefaultRootWindow(d), "Quillet")).shown; }, 60s))
      << app.output();

  // Settings (Ctrl+6 in the main window, which has the focus) says which
  // key does not work, and why.
  auto bus = ax::open_bus();
  ASSERT_TRUE(bus) << bus.error();
  const std::string& said = sentence;
  bool shown = false;
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    for (KeySym k : {XK_Control_L, XK_6}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
    for (KeySym k : {XK_6, XK_Control_L}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
    XSync(d, False);
    shown = rig::wait_until(
        [&] {
          auto texts = page_texts(**bus, app.pid());
          return std::any_of(texts.begin(), texts.end(),
                             [&](const std::string& t) { return t.find(said) != std::string::npos; });
        },
        20s);
  }
  EXPECT_TRUE(shown) << app.output();
  // The list item's own text, its bullet aside, is the sentence alone.
  for (std::string t : page_texts(**bus, app.pid())) {
    // The island says it too, under its own title.
    if (t.find(said) == std::string::npos || t.find("A keyboard shortcut is taken") != std::string::npos) continue;
    for (size_t at; (at = t.find("\u2022")) != std::string::npos;) t.erase(at, std::string("\u2022").size());
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    EXPECT_EQ(t, said) << "the Settings line says more than the sentence";
  }

  // openbox lets go of Alt+Space (its own keys without it); Settings shown
  // again takes it, and Alt+Space opens quick ask with no restart.
  {
    std::ifstream stock("/etc/xdg/openbox/rc.xml");
    std::stringstream text;
    text << stock.rdbuf();
    std::string rc = text.str();
    const size_t at = rc.find("<keybind key=\"A-space\">");
    ASSERT_NE(at, std::string::npos);
    rc.erase(at, rc.find("</keybind>", at) + std::string("</keybind>").size() - at);
    const auto dir = desktop.home.root() / ".config/openbox";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "rc.xml") << rc;
    ASSERT_EQ(testapp::shell_output("openbox --reconfigure").first, 0);
  }
  bool retaken = false;
  for (int attempt = 0; attempt < 3 && !retaken; ++attempt) {
    for (KeySym view : {KeySym(XK_1), KeySym(XK_6)}) {
      for (KeySym k : {KeySym(XK_Control_L), view}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
      for (KeySym k : {view, KeySym(XK_Control_L)}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
      XSync(d, False);
    }
    retaken = rig::wait_until([&] { return app.output().find("[hotkey] quick ask is on Alt+Space") != std::string::npos; },
                              20s);
  }
  ASSERT_TRUE(retaken) << app.output();
  bool asked = false;
  for (int attempt = 0; attempt < 3 && !asked; ++attempt) {
    for (KeySym k : {XK_Alt_L, XK_space}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
    for (KeySym k : {XK_space, XK_Alt_L}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
    XSync(d, False);
    asked = rig::wait_until([&] { return find_client(d, DefaultRootWindow(d), "Ask Nimbo").shown; }, 15s);
  }
  EXPECT_TRUE(asked) << app.output();

  // Closed, the window goes away and the program runs on.
  ask_to_close(d, main.id);
  ASSERT_TRUE(rig::wait_until([&] { return !find_client(d, DefaultRootWindow(d), "Quillet").shown; }, 30s));
  // With no tray the log does not claim the app runs from one.
  app.wait_for_text("[dock] main window closed -- no tray on this desktop: still reading; start Quillet again to bring "
                    "the window back");
  EXPECT_EQ(app.output().find("running from the tray"), std::string::npos) << app.output();

  // Started again: the running one shows its window; the second opens no
  // database and leaves with 0.
  Child second({}, {"GDK_BACKEND=x11"});
  EXPECT_EQ(second.wait(), 0) << second.output();
  EXPECT_NE(second.output().find("[deep-link] Quillet already runs -- its window is shown again"), std::string::npos)
      << second.output();
  EXPECT_EQ(second.output().find("opening the database"), std::string::npos) << second.output();
  EXPECT_EQ(second.output().find("corrupted"), std::string::npos) << second.output();
  EXPECT_TRUE(rig::wait_until([&] { return find_client(d, DefaultRootWindow(d), "Quillet").shown; }, 30s))
      << app.output();
  app.wait_for(R"(\[deep-link\] started again -- showing the main window)");
  XCloseDisplay(d);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

// Without a tray a closed window leaves nothing on screen: the main window
// says so once, with how to quit, and the way it names quits.
TEST(SecondStartProgram, WithoutATrayTheWindowSaysSoOnceAndCtrlQQuits) {
  if (testsupport::ran_in_own_process()) return;
  if (!testapp::have("Xvfb") || !testapp::have("openbox")) GTEST_SKIP() << "Xvfb and openbox (scripts/deps.sh)";
  testapp::ProgramDesktop desktop;
  ASSERT_EQ(desktop.trouble(), "");
  Child app({}, {"GDK_BACKEND=x11", "QUILLET_SHELL_TRACE=1"});
  testapp::main_page_up(app);
  app.wait_for_text("[dock] no tray on this desktop");
  const std::string said =
      "This desktop has no tray, so Quillet has no icon there. Closing this window leaves Nimbo reading with nothing on "
      "screen; start Quillet again to bring the window back. To quit, press Ctrl+Q in this window or Quit Quillet here.";
  auto bus = ax::open_bus();
  ASSERT_TRUE(bus) << bus.error();
  // Today's column is a navigation landmark, which a capture read leaves
  // out as chrome: every node's own text is read here instead.
  auto times_said = [&] {
    std::vector<std::string> texts;
    std::function<void(const ax::Element&, int)> walk = [&](const ax::Element& e, int depth) {
      if (depth > 60 || texts.size() > 20000) return;
      if (auto t = (*bus)->text(e)) texts.push_back(*t);
      if (auto kids = (*bus)->children(e))
        for (const auto& k : *kids) walk(k, depth + 1);
    };
    if (auto own = (*bus)->application(app.pid()))
      if (auto windows = (*bus)->windows(*own))
        for (const auto& w : *windows) walk(w, 0);
    return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(said) != std::string::npos; });
  };
  ASSERT_TRUE(rig::wait_until([&] { return times_said() > 0; }, 60s)) << app.output();
  EXPECT_EQ(times_said(), 1);

  Display* d = XOpenDisplay(std::getenv("DISPLAY"));
  ASSERT_NE(d, nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  ASSERT_TRUE(rig::wait_until([&] { return find_client(d, DefaultRootWindow(d), "Quillet").shown; }, 60s));
  // Ended, the process waits to be reaped (a zombie) or is gone.
  auto ended = [&] {
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(app.pid()) + "/stat"), stat);
    const size_t at = stat.rfind(')');
    return stat.empty() || (at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'Z');
  };
  bool quit = false;
  for (int attempt = 0; attempt < 3 && !quit; ++attempt) {
    for (KeySym k : {XK_Control_L, XK_q}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
    for (KeySym k : {XK_q, XK_Control_L}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
    XSync(d, False);
    quit = rig::wait_until(ended, 30s);
  }
  XCloseDisplay(d);
  ASSERT_TRUE(quit) << app.output();
  EXPECT_EQ(app.wait(), 0) << app.output();
}

// The program's page processes: WebKit's, below the program.
std::vector<pid_t> page_processes(pid_t program) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string comm;
    std::getline(std::ifstream(e.path() / "comm"), comm);
    if (comm.rfind("WebKitWebProces", 0) != 0) continue;
    for (pid_t at = std::stoi(name); at > 1;) {
      std::ifstream status(std::filesystem::path("/proc") / std::to_string(at) / "status");
      std::string line;
      pid_t parent = 0;
      while (std::getline(status, line))
        if (line.rfind("PPid:", 0) == 0) parent = std::stoi(line.substr(5));
      if (parent == program) {
        out.push_back(std::stoi(name));
        break;
      }
      at = parent;
    }
  }
  return out;
}

// A page's process that lets a call time out is left alone, and read
// again once it answers. WebKit's page processes have no root object to
// ask whether they answer, so the question goes to what did not answer.
TEST(SecondStartProgram, APageThatStoppedAnsweringIsReadAgainOnceItAnswers) {
  if (testsupport::ran_in_own_process()) return;
  if (!testapp::have("Xvfb") || !testapp::have("openbox")) GTEST_SKIP() << "Xvfb and openbox (scripts/deps.sh)";
  testapp::ProgramDesktop desktop;
  ASSERT_EQ(desktop.trouble(), "");
  Child app({}, {"GDK_BACKEND=x11", "QUILLET_SHELL_TRACE=1"});
  testapp::main_page_up(app);
  auto bus = ax::open_bus();
  ASSERT_TRUE(bus) << bus.error();
  // A text of the page, which its process gives.
  auto page_text = [&] {
    for (const auto& t : page_texts(**bus, app.pid()))
      if (t.find("Quillet") == std::string::npos && t.size() > 3) return t;
    return std::string();
  };
  std::string seen;
  ASSERT_TRUE(rig::wait_until([&] { return !(seen = page_text()).empty(); }, 60s)) << app.output();
  const auto pages = page_processes(app.pid());
  ASSERT_FALSE(pages.empty());

  vlog::Capture log;
  for (pid_t p : pages) ASSERT_EQ(kill(p, SIGSTOP), 0);
  struct Resume {
    std::vector<pid_t> pids;
    ~Resume() {
      for (pid_t p : pids) kill(p, SIGCONT);
    }
  } resume{pages};
  EXPECT_TRUE(rig::wait_until(
      [&] {
        (void)page_texts(**bus, app.pid());
        return log.text().find("it is left alone until it answers again") != std::string::npos;
      },
      60s))
      << log.text();
  for (pid_t p : pages) ASSERT_EQ(kill(p, SIGCONT), 0);
  EXPECT_TRUE(rig::wait_until(
      [&] {
        const auto texts = page_texts(**bus, app.pid());
        return std::find(texts.begin(), texts.end(), seen) != texts.end();
      },
      60s))
      << "never read again after it answered: " << log.text();
  EXPECT_NE(log.text().find("an app answers again"), std::string::npos) << log.text();
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

}  // namespace
