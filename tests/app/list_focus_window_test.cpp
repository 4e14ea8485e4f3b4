// What a screen reader follows in the real window (WebKitGTK under openbox,
// the accessibility bus on): a switch to a view with rows puts the focus on
// its first row, named after the loop and reached from the program's own
// window through the view's named region, and the arrows move the focus
// row by row; a switch back to Today puts the focus on the ask box inside
// the view's named region.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/atspi.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "support/own_process.h"
#include "tests/app/program_desktop.h"
#include "tests/app/x_keys.h"
#include "tests/app/xvfb.h"

namespace {

using namespace std::chrono_literals;
using testapp::Child;

void seed_loop(const std::string& description, int64_t deadline) {
  auto db = storage::Storage::open();
  storage::NewTask t;
  t.description = description;
  t.source_app_name = "Mail";
  t.confidence = "high";
  t.deadline_ts = deadline;
  storage::insert_task_at(db, t);
}

struct Seen {
  std::string role, subrole, title;
};

Seen seen(ax::Accessibility& bus, const ax::Element& e) {
  auto b = bus.read_batch(e);
  if (!b) return {"?", "", ""};
  return {b->role.value_or("?"), b->subrole.value_or(""), b->title.value_or("")};
}

std::string said(const Seen& s) { return s.role + (s.subrole.empty() ? "" : "/" + s.subrole) + " \"" + s.title + "\""; }

// The focused element's ancestors, nearest first, up to the application.
std::vector<Seen> ancestry(ax::Accessibility& bus, const ax::Element& e) {
  std::vector<Seen> out;
  auto p = bus.parent(e);
  for (int depth = 0; p && depth < 64; ++depth, p = bus.parent(*p)) out.push_back(seen(bus, *p));
  return out;
}

std::string joined(const std::vector<Seen>& chain) {
  std::string s;
  for (const auto& c : chain) s += (s.empty() ? "" : " < ") + said(c);
  return s;
}

TEST(ListFocusWindow, APageSwitchAndTheArrowsMoveTheFocusFromRowToRowInTheWindowsOwnTree) {
  if (testsupport::ran_in_own_process()) return;
  if (!testapp::have("Xvfb") || !testapp::have("openbox")) GTEST_SKIP() << "Xvfb and openbox (scripts/deps.sh)";
  testapp::ProgramDesktop desktop;
  ASSERT_EQ(desktop.trouble(), "");
  // Listed oldest deadline first.
  seed_loop("Send the Atlas deck", 1'000'000'000'000);
  seed_loop("Book the dentist", 1'100'000'000'000);
  Child app({}, {"QUILLET_SHELL_TRACE=1", "GDK_BACKEND=x11"});
  testapp::main_page_up(app);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  auto bus = ax::open_bus();
  ASSERT_TRUE(bus) << bus.error();

  // A row as a screen reader meets it: an article (Orca passes over a
  // focused list item that holds anything) named after the loop, whose
  // ancestors are the view's region, named after the view (what is said on
  // the switch), the page and the program's own window and application.
  std::string focused;
  auto focus_in = [&](const std::string& role, const std::string& title, const Seen& region) {
    auto e = (*bus)->focused_element();
    if (!e) {
      focused = "nothing";
      return false;
    }
    Seen s = seen(**bus, *e);
    auto up = ancestry(**bus, *e);
    focused = said(s) + " in " + joined(up);
    if (s.role != role || s.title.find(title) == std::string::npos) return false;
    const Seen path[] = {region,
                         {"AXWebArea", "", "Quillet"},
                         {"AXWindow", "", "Quillet"},
                         {"AXApplication", "", "vellory-desktop"}};
    size_t at = 0;
    for (const auto& a : up)
      if (at < std::size(path) && a.role == path[at].role && a.subrole == path[at].subrole && a.title == path[at].title)
        ++at;
    return at == std::size(path);
  };
  auto focus_on = [&](const std::string& title) { return focus_in("AXArticle", title, {"AXGroup", "AXLandmarkMain", "Loops"}); };
  bool moved = false;
  for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
    testapp::press(d, {XK_Control_L, XK_2});
    moved = rig::wait_until([&] { return focus_on("Send the Atlas deck"); }, 15s);
  }
  EXPECT_TRUE(moved) << "the focus is on " << focused;
  testapp::press(d, {XK_Down});
  EXPECT_TRUE(rig::wait_until([&] { return focus_on("Book the dentist"); }, 15s)) << "the focus is on " << focused;
  testapp::press(d, {XK_Up});
  EXPECT_TRUE(rig::wait_until([&] { return focus_on("Send the Atlas deck"); }, 15s)) << "the focus is on " << focused;

  // Today takes the focus into its ask box, named, inside the view's region.
  // (A page that went down comes back on Today, and the switch is asked
  // again, as a user would.)
  const auto switched = [&](KeySym key, const std::function<bool()>& there) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      testapp::press(d, {XK_Control_L, key});
      if (rig::wait_until(there, 15s)) return true;
    }
    return false;
  };
  EXPECT_TRUE(switched(XK_1, [&] { return focus_in("AXTextArea", "Ask Nimbo", {"AXGroup", "", "Today and the open chat"}); }))
      << "the focus is on " << focused << "\n" << app.output();

  // Back from another view, the focus lands on a row again.
  EXPECT_TRUE(switched(XK_2, [&] { return focus_on("Send the Atlas deck"); })) << "the focus is on " << focused << "\n"
                                                                               << app.output();
  XCloseDisplay(d);
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

}  // namespace
