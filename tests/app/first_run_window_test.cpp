// The real program's first run on a desktop of its own (openbox): the main
// window takes the first run's small shape and, once the user is through,
// comes back at its own size rather than its smallest.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/atspi.h"
#include "storage/storage.h"
#include "support/own_process.h"
#include "tests/app/program_desktop.h"
#include "tests/app/xvfb.h"

// Last: Xlib defines short macros (None, Status, Bool).
#include "tests/app/x_view.h"
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
using testapp::Child;

TEST(FirstRunWindow, TheMainWindowComesBackAtItsOwnSize) {
  if (testsupport::ran_in_own_process()) return;
  if (!testapp::have("Xvfb") || !testapp::have("openbox")) GTEST_SKIP() << "Xvfb and openbox (scripts/deps.sh)";
  testapp::ProgramDesktop desktop;
  ASSERT_EQ(desktop.trouble(), "");
  {
    // The first run, on its last step, as a user who stopped there left it.
    auto db = storage::Storage::open();
    db.set_bool_setting("first_run_complete", false);
    db.set_string_setting("onboarding_step", "done");
  }
  Child app({}, {"QUILLET_SHELL_TRACE=1", "GDK_BACKEND=x11"});
  app.wait_for(R"(\[shell\] main called set_onboarding_window -> ok)");
  testapp::XView view(std::getenv("DISPLAY"));
  ASSERT_TRUE(view.dpy);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  ::Window main = 0;
  ASSERT_TRUE(rig::wait_until([&] { return (main = view.find_shown("Quillet")) != 0; }, 60s)) << app.output();
  auto seen = [&] {
    const auto [w, h] = view.size(main);
    return fmt::format("{}x{}", w, h);
  };
  ASSERT_TRUE(rig::wait_until([&] { return view.size(main) == std::pair{820, 560}; }, 30s))
      << "the first run's shape is " << seen();

  auto bus = ax::open_bus();
  ASSERT_TRUE(bus) << bus.error();
  // The last step's button, found as a screen reader finds it, clicked
  // where it is.
  std::function<std::optional<ax::Frame>(const ax::Element&, int)> button = [&](const ax::Element& at, int depth)
      -> std::optional<ax::Frame> {
    auto b = (*bus)->read_batch(at);
    if (b && b->role == "AXButton" && b->title == "Start using Quillet") return (*bus)->frame(at);
    if (depth > 40) return std::nullopt;
    for (const auto& kid : (*bus)->children(at).value_or(std::vector<ax::Element>{}))
      if (auto f = button(kid, depth + 1)) return f;
    return std::nullopt;
  };
  std::optional<ax::Frame> at;
  ASSERT_TRUE(rig::wait_until(
      [&] {
        auto own = (*bus)->application(app.pid());
        auto windows = own ? (*bus)->windows(*own) : Result<std::vector<ax::Element>>(std::unexpected(std::string()));
        for (const auto& w : windows.value_or(std::vector<ax::Element>{}))
          if ((at = button(w, 0)) && at->width > 0) return true;
        return false;
      },
      60s))
      << app.output();
  XTestFakeMotionEvent(view.dpy, -1, int(at->x + at->width / 2), int(at->y + at->height / 2), CurrentTime);
  XTestFakeButtonEvent(view.dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(view.dpy, 1, False, CurrentTime);
  XSync(view.dpy, False);
  app.wait_for(R"(\[shell\] main called set_first_run_complete -> ok)");
  app.wait_for_text("[shell] main called set_onboarding_window -> ok", 2);
  EXPECT_TRUE(rig::wait_until([&] { return view.size(main) == std::pair{1200, 800}; }, 30s))
      << "after the first run the main window is " << seen();
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

}  // namespace
