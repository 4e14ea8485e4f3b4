// The seven panels of the real window shell under a private X server with
// openbox, read from outside as another client would: each one kept above,
// on every workspace and out of the taskbar and pager, and only the ones
// with text fields taking keys; the card shows without the focus; each
// one as large as it is set, its page filling it.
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
#include "app/service_hooks.h"
#include "app/setup.h"
#include "commands/panel_commands.h"
#include "commands/registry.h"
#include "core/log.h"
#include "support/own_process.h"
#include "tests/app/shell_on_x.h"
#include "tests/app/web_views.h"

#include <glib.h>

// Last: Xlib defines short macros (None, Status, Bool).
#include "tests/app/x_view.h"

namespace {

using namespace std::chrono_literals;
using testapp::XView;


TEST(PanelWindows, StatesAndFocusSeenFromOutside) {
  if (testsupport::ran_in_own_process()) return;
  if (!testapp::have("Xvfb") || !testapp::have("openbox"))
    GTEST_SKIP() << "Xvfb or openbox is not installed (scripts/deps.sh installs them)";
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  testapp::Openbox wm(x.display());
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
  // The overlay, the sticky plan and the notch island take keys once
  // clicked (their Escape), never on showing.
  const Want wants[] = {{"overlay", "Nimbo", true},          {"popover", "Nimbo Inbox", true},
                        {"quickask", "Ask Nimbo", true},     {"sticky", "Nimbo's plan", true},
                        {"look", "Nimbo look", false},       {"notch", "Nimbo status", true},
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
            return main([&] { return app.window_visible(label); }) && (xw = view.find_shown(w.title)) != 0 &&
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
      // The shell's own report (the popover's log line) reads it so too.
      if (!main([&] {
            auto r = app.window_report(label);
            return r && r->sticky && r->on_current_workspace;
          }))
        failures.push_back(label + " is reported on one workspace");
      if (view.takes_focus(xw) != w.keys)
        failures.push_back(label + (w.keys ? " takes no keys" : " takes the focus"));
      if (label == "quickask") until("quick ask focused", [&] { return view.active() == xw; });
      if ((label == "card" || label == "overlay" || label == "sticky" || label == "notch") && view.active() == xw)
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

// The popover and quick ask have the size they are given, not their pages'
// natural height, and the sticky plan follows the height its page asks
// for, clamped; each page fills its window, so no part of a window lies
// outside its page (black without a compositor, and catching clicks).
TEST(PanelWindows, SizedAsGivenAndFilledByTheirPages) {
  if (testsupport::ran_in_own_process()) return;
  if (!testapp::have("Xvfb") || !testapp::have("openbox"))
    GTEST_SKIP() << "Xvfb or openbox is not installed (scripts/deps.sh installs them)";
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  testapp::Openbox wm(x.display());
  ASSERT_TRUE(wm.started());
  auto created = testapp::shell_on(x, "panel_windows_test");
  ASSERT_TRUE(created) << created.error();
  shell::GtkApp& app = **created;
  XView view(x.display());
  ASSERT_TRUE(view.dpy);
  // The sticky page asks for its height through the program's command.
  app_hooks::set_shell_hooks();
  if (!commands::registry().find("resize_sticky")) commands::register_panel_commands(commands::registry());

  std::vector<std::string> failures;
  vlog::Capture log;
  testapp::drive_shell(app, 150, [&] {
    auto main = [&](auto f) { return testapp::on_main(app, f); };
    auto until = [&](const std::string& what, const std::function<bool()>& ok) {
      return testapp::until_true(failures, what, ok);
    };
    auto number = [&](const char* title, const std::string& script) {
      const std::string v = testapp::script_answer(app, title, "String(" + script + ")");
      return v.empty() ? -1 : std::atoi(v.c_str());
    };
    auto page_size = [&](const char* title) {
      return std::pair{number(title, "innerWidth"), number(title, "innerHeight")};
    };
    auto shown = [&](const char* title) { return std::to_string(view.size(view.find_shown(title)).first) + "x" +
                                                 std::to_string(view.size(view.find_shown(title)).second); };
    // The pages are served as the program serves them.
    main([&] {
      shell::AppConfig config;
      config.main_window = shell::WindowSpec{.label = "main", .page = "none.html", .title = "test main", .width = 200,
                                             .height = 100, .visible = false};
      (void)app.build(config);
      shell::build_panels(app);
      return 0;
    });

    struct Case {
      const char* label;
      const char* title;
      std::function<void()> open;
      int width, height;
    };
    const Case fixed[] = {
        {"popover", "Nimbo Inbox", [&] { panels::open_popover(app, std::nullopt); }, 360, 480},
        {"quickask", "Ask Nimbo", [&] { panels::open_quick_ask(app); }, 680, 480},
    };
    for (const auto& c : fixed) {
      c.open();
      ::Window xw = 0;
      if (!until(std::string(c.label) + " mapped", [&] { return (xw = view.find_shown(c.title)) != 0; })) continue;
      // The page's content runs far below the window, as a long inbox does.
      testapp::script_answer(app, c.title,
                             "const tall = document.createElement('div'); tall.style.height = '2000px'; "
                             "document.body.append(tall); 'added'");
      // Shown again with that page, as the tray opens it a second time.
      main([&] { return app.hide_window(c.label).has_value(); });
      until(std::string(c.label) + " hidden", [&] { return !main([&] { return app.window_visible(c.label); }); });
      c.open();
      until(std::string(c.label) + " mapped again", [&] { return (xw = view.find_shown(c.title)) != 0; });
      const std::pair want{c.width, c.height};
      if (!until(std::string(c.label) + " at its size", [&] { return view.size(xw) == want; }))
        failures.push_back(std::string(c.label) + " is " + shown(c.title));
      if (!until(std::string(c.label) + "'s page filling it", [&] { return page_size(c.title) == want; }))
        failures.push_back(std::string(c.label) + "'s page is " + std::to_string(page_size(c.title).first) + "x" +
                           std::to_string(page_size(c.title).second));
      main([&] { return app.hide_window(c.label).has_value(); });
    }

    // The plan's height: what its page asks for, within 140 and 640 on
    // this 1024-point screen.
    sticky::StickyHelp help;
    help.task_id = "t1";
    help.action = "Help me start";
    help.headline = "Send Ada the signed lease";
    help.drafts_label = "ways to start";
    help.list_kind = "steps";
    for (const char* step : {"Open the lease", "Sign the last page", "Write two lines to Ada"})
      help.drafts.push_back(sticky::StickyItem{.text = step});
    const char* title = "Nimbo's plan";
    auto plan_height = [&] {
      const int h = number(title, "Math.ceil(document.getElementById('sticky').getBoundingClientRect().height)");
      return h < 0 ? h : std::clamp(h, 140, 640);
    };
    auto fits = [&](::Window xw) {
      const int h = plan_height();
      return view.size(xw) == std::pair{340, h} && page_size(title) == std::pair{340, h};
    };
    panels::show_sticky(app, help);
    ::Window xw = 0;
    if (until("sticky mapped", [&] { return (xw = view.find_shown(title)) != 0; })) {
      if (!until("the sticky plan at its page's height", [&] { return fits(xw); }))
        failures.push_back("sticky is " + shown(title) + " for a plan of " + std::to_string(plan_height()));
      // A page asking for more than the screen allows gets the clamp.
      testapp::script_answer(app, title, "quillet.invoke('resize_sticky', {height: 2000}).then(() => 'asked')");
      if (!until("the sticky plan clamped", [&] { return view.size(xw) == std::pair{340, 640}; }))
        failures.push_back("asked for 2000, sticky is " + shown(title));
      // Shown again, it fits its plan again.
      app.emit("sticky-help", sticky::to_json(help));
      if (!until("the sticky plan fitted again", [&] { return fits(xw); }))
        failures.push_back("sticky is " + shown(title) + " for a plan of " + std::to_string(plan_height()));
    }
  });
  EXPECT_EQ(failures, std::vector<std::string>{}) << log.text();
}

}  // namespace
