// The notch island and helper card windows of the real window shell under
// a private X server: the island's frame, its click-through input shape
// and the pointer test, snapping back after a move, growth, a workspace
// switch, and the card shown above other windows without taking focus;
// under openbox with a desktop panel, the island kept to the work area.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/gtk_shell.h"
#include "commands/hotkeys.h"
#include "core/log.h"
#include "core/notch.h"
#include "meetings/card_window.h"
#include "meetings/notch_island.h"
#include "support/own_process.h"
#include "tests/app/shell_on_x.h"

#include <glib.h>
#include <gtk/gtk.h>

// Last: Xlib defines short macros (None, Status, Bool).
#include "tests/app/x_view.h"

namespace {

using namespace std::chrono_literals;
using testapp::XView;
using Rect = shell::App::Rect;


bool same(const std::optional<Rect>& a, const Rect& b) {
  return a && a->x == b.x && a->y == b.y && a->width == b.width && a->height == b.height;
}

std::string show(const std::optional<Rect>& r) {
  if (!r) return "none";
  return std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x" +
         std::to_string(r->height);
}

TEST(NotchWindow, IslandAndCardUnderX) {
  if (testsupport::ran_in_own_process()) return;
  if (!testapp::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  auto created = testapp::shell_on(x, "notch_window_test");
  ASSERT_TRUE(created) << created.error();
  shell::GtkApp& app = **created;
  XView view(x.display());
  ASSERT_TRUE(view.dpy);

  std::mutex mu;
  std::vector<bool> pointer_events;
  std::vector<nlohmann::json> cards;
  app.listen("notch-pointer", [&](const nlohmann::json& p) {
    std::lock_guard lock(mu);
    pointer_events.push_back(p.get<bool>());
  });
  app.listen("helper-card", [&](const nlohmann::json& p) {
    std::lock_guard lock(mu);
    cards.push_back(p);
  });
  auto pointer_seen = [&] {
    std::lock_guard lock(mu);
    return pointer_events;
  };

  std::vector<std::string> failures;
  vlog::Capture log;
  std::thread driver([&] {
    // Runs `f` on the main loop and gives its answer.
    auto main = [&](auto f) {
      std::promise<decltype(f())> p;
      auto fut = p.get_future();
      app.post_main([&] { p.set_value(f()); });
      return fut.get();
    };
    // Waits for the X server and the shell to agree, at most 20 s.
    auto until = [&](const char* what, const std::function<bool()>& ok) {
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(20ms);
      }
      failures.push_back(std::string("never: ") + what);
      return false;
    };
    auto frame = [&](const char* label) { return main([&] { return app.window_frame(label); }); };
    auto steps = [&] {
      main([&] {
        for (auto [label, title, keys] : {std::tuple{"notch", "test notch", false}, {"card", "test card", true}})
          (void)app.create_window({.label = label, .page = "none.html", .title = title, .width = 200, .height = 60,
                                   .decorated = false, .transparent = true, .always_on_top = true,
                                   .accepts_keys = keys});
        notch::install_observers(app);
        return 0;
      });
      // The island floats at the top centre of the 1280 x 1024 screen, and
      // every click passes through it.
      const Rect island{320, 0, 640, 164};
      if (!until("the island's frame", [&] { return same(frame("notch"), island); })) {
        failures.push_back("frame is " + show(frame("notch")));
        return;
      }
      ::Window w = 0;
      if (!until("the island's X window", [&] { return (w = view.find("test notch")) != 0; })) return;
      until("an empty input shape", [&] { return view.input_rects(w) == 0; });
      // No compositor runs here: until the page reports the island, nothing
      // of the window is drawn, then only the island.
      until("nothing drawn before the island is known", [&] { return view.shape(w, ShapeBounding).empty(); });

      // The pointer over the island's reported area makes it clickable;
      // leaving lets clicks through again. One event per change.
      commands::set_notch_hit_rect_body(app, 90, 32, 460, 60);
      using Box = std::vector<std::array<int, 4>>;
      until("only the island drawn", [&] { return view.shape(w, ShapeBounding) == Box{{90, 32, 460, 60}}; });
      view.warp(320 + 100, 40);
      until("the pointer inside", [&] { return pointer_seen() == std::vector<bool>{true}; });
      until("a clickable island", [&] { return view.input_rects(w) > 0; });
      view.warp(320 + 120, 50);
      view.warp(10, 600);
      until("the pointer outside", [&] { return pointer_seen() == std::vector<bool>{true, false}; });
      until("clicks through again", [&] { return view.input_rects(w) == 0; });

      // Moved by 3 points: put back.
      main([&] { return app.move_window("notch", 323, 0).has_value(); });
      until("the snap back line", [&] { return log.text().find("[notch] panel was moved by 3px -- snapping back to the notch") != std::string::npos; });
      until("the island back in place", [&] { return same(frame("notch"), island); });

      // The page needs 226: the window grows down, its top edge kept.
      main([&] {
        notch::grow_canvas(app, 226);
        return 0;
      });
      until("a taller island", [&] { return same(frame("notch"), Rect{320, 0, 640, 226}); });
      if (notch::layout().height != 226) failures.push_back("the layout keeps the old height");

      // A workspace switch shows the island again.
      main([&] { return app.hide_window("notch").has_value(); });
      view.switch_desktop(1);
      until("the island shown after a workspace switch", [&] { return main([&] { return app.window_visible("notch"); }); });

      // The card: above the others, at the bottom right, shown without
      // the focus (a click would give it keys).
      main([&] {
        app.make_panel("card", shell::App::PanelKeys::once_clicked);
        return 0;
      });
      meeting_assist::emit_card_payload(app, {{"id", "c1"}});
      until("the card shown", [&] { return main([&] { return app.window_visible("card"); }); });
      until("the card placed", [&] { return same(frame("card"), Rect{1280 - 420 - 36, 1024 - 96 - 260, 420, 260}); });
      ::Window c = 0;
      if (!until("the card's X window", [&] { return (c = view.find("test card")) != 0; })) return;
      ::Window focus = 0;
      int revert = 0;
      XGetInputFocus(view.dpy, &focus, &revert);
      if (focus == c) failures.push_back("the card took the focus when shown");
      if (!view.takes_focus(c)) failures.push_back("the card can never take keys");
      if (!view.has_state(c, "_NET_WM_STATE_ABOVE")) failures.push_back("the card is not kept above");
      meeting_assist::hide_card(app);
      until("the card hidden", [&] { return !main([&] { return app.window_visible("card"); }); });
    };
    steps();
    app.request_exit(0);
  });
  g_timeout_add_seconds(
      120,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "the window test never finished\n");
        std::_Exit(1);
      },
      nullptr);
  app.run_loop();
  driver.join();
  EXPECT_EQ(failures, std::vector<std::string>{}) << log.text();
  std::lock_guard lock(mu);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["id"], "c1");
  EXPECT_NE(log.text().find("[notch] layout: floating (notch=false 0x0, menu bar 0) window=640x164 panel top=32"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("[notch] canvas grew to 226px to fit the island"), std::string::npos);
}

// Under openbox with a 30-point panel along the top: the island's window
// sits inside the work area, below the panel, and stays there as it grows,
// moved back at most once when something moves it, never fought over.
TEST(NotchWindow, StaysInTheWorkAreaUnderAWindowManager) {
  if (testsupport::ran_in_own_process()) return;
  if (!testapp::have("Xvfb") || !testapp::have("openbox"))
    GTEST_SKIP() << "Xvfb or openbox is not installed (scripts/deps.sh installs them)";
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  testapp::Openbox wm(x.display());
  ASSERT_TRUE(wm.started());
  XView view(x.display());
  ASSERT_TRUE(view.dpy);
  std::vector<std::string> failures;
  view.top_panel(1280, 30);
  ASSERT_TRUE(testapp::until_true(failures, "a work area below the panel", [&] {
    auto wa = view.root_cardinals("_NET_WORKAREA");
    return wa.size() >= 4 && wa[1] == 30;
  }));
  auto created = testapp::shell_on(x, "notch_window_test");
  ASSERT_TRUE(created) << created.error();
  shell::GtkApp& app = **created;

  vlog::Capture log;
  auto snaps = [&] {
    const std::string text = log.text();
    size_t n = 0;
    for (size_t at = text.find("snapping back"); at != std::string::npos; at = text.find("snapping back", at + 1)) ++n;
    return n;
  };
  testapp::drive_shell(app, 120, [&] {
    auto main = [&](auto f) { return testapp::on_main(app, f); };
    auto until = [&](const std::string& what, const std::function<bool()>& ok) {
      return testapp::until_true(failures, what, ok);
    };
    // The X server has answered every request, and the shell has had what
    // it sent.
    auto settle = [&] {
      XSync(view.dpy, False);
      main([&] {
        gdk_display_sync(gdk_display_get_default());
        return 0;
      });
      main([] { return 0; });
    };
    auto steps = [&] {
      main([&] {
        (void)app.create_window({.label = "notch", .page = "none.html", .title = "test notch", .width = 200,
                                 .height = 60, .decorated = false, .transparent = true, .always_on_top = true});
        app.make_panel("notch", shell::App::PanelKeys::never);
        notch::install_observers(app);
        return 0;
      });
      ::Window w = 0;
      if (!until("the island's X window", [&] { return (w = view.find("test notch")) != 0; })) return;
      auto placed = [&](int height) {
        return view.origin(w) == std::pair{320, 30} && view.size(w) == std::pair{640, height};
      };
      auto seen = [&] {
        auto [ox, oy] = view.origin(w);
        auto [sw, sh] = view.size(w);
        return fmt::format("{},{} {}x{}", ox, oy, sw, sh);
      };
      // The island's rule, inside the work area: the window's top on its
      // top edge, the island 32 below it, clear of a title bar there.
      if (!until("the island below the panel", [&] { return placed(164); })) failures.push_back("at " + seen());
      for (double needed : {200.0, 226.0, 310.0}) {
        main([&] {
          notch::grow_canvas(app, needed);
          return 0;
        });
        const int h = int(needed);
        if (!until(fmt::format("grown to {}", h), [&] { return placed(h); })) failures.push_back("at " + seen());
      }
      // Every request answered, and every answer seen by the shell.
      settle();
      if (snaps() != 0) failures.push_back(fmt::format("{} snap backs while growing", snaps()));
      // A page far taller than the work area: the window ends at its bottom.
      main([&] {
        notch::grow_canvas(app, 5000);
        return 0;
      });
      if (!until("kept inside the work area", [&] { return placed(1024 - 30); })) failures.push_back("at " + seen());
      // The shell sees that answer before the move: a move it saw first
      // would read as the window manager's own placement of the growth.
      settle();
      // Moved from outside: put back once.
      XMoveWindow(view.dpy, w, 400, 100);
      XFlush(view.dpy);
      until("the move seen", [&] { return snaps() > 0; });
      if (!until("put back", [&] { return placed(1024 - 30); })) failures.push_back("at " + seen());
      settle();
      if (!placed(1024 - 30)) failures.push_back("after the move back, at " + seen());
      if (snaps() != 1) failures.push_back(fmt::format("{} snap backs for one move", snaps()));
    };
    steps();
  });
  EXPECT_EQ(failures, std::vector<std::string>{}) << log.text();
}

// A desktop panel that comes along the top after the island was placed
// (one started after the program): the island moves into the new work
// area, so it covers no title bar of a window maximised below the panel.
TEST(NotchWindow, FollowsTheWorkAreaClearOfAMaximisedWindowsTitleBar) {
  if (testsupport::ran_in_own_process()) return;
  if (!testapp::have("Xvfb") || !testapp::have("openbox"))
    GTEST_SKIP() << "Xvfb or openbox is not installed (scripts/deps.sh installs them)";
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  testapp::Openbox wm(x.display());
  ASSERT_TRUE(wm.started());
  XView view(x.display());
  ASSERT_TRUE(view.dpy);
  auto created = testapp::shell_on(x, "notch_window_test");
  ASSERT_TRUE(created) << created.error();
  shell::GtkApp& app = **created;

  std::vector<std::string> failures;
  vlog::Capture log;
  testapp::drive_shell(app, 120, [&] {
    auto main = [&](auto f) { return testapp::on_main(app, f); };
    auto until = [&](const std::string& what, const std::function<bool()>& ok) {
      return testapp::until_true(failures, what, ok);
    };
    main([&] {
      (void)app.create_window({.label = "notch", .page = "none.html", .title = "test notch", .width = 200,
                               .height = 60, .decorated = false, .transparent = true, .always_on_top = true});
      app.make_panel("notch", shell::App::PanelKeys::never);
      (void)app.create_window({.label = "main", .page = "none.html", .title = "test main", .width = 900,
                               .height = 600, .visible = true});
      notch::install_observers(app);
      return 0;
    });
    ::Window island = 0, win = 0;
    if (!until("the island's X window", [&] { return (island = view.find("test notch")) != 0; })) return;
    if (!until("the main window", [&] { return (win = view.find_shown("test main")) != 0; })) return;
    if (!until("the island at the top", [&] { return view.origin(island) == std::pair{320, 0}; })) return;
    // The page reports the island where it draws it.
    commands::set_notch_hit_rect_body(app, 90, 32, 460, 60);
    // Maximised by the window manager, as its title bar's button does.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(view.dpy, "_NET_WM_STATE", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1;  // add
    ev.xclient.data.l[1] = long(XInternAtom(view.dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    ev.xclient.data.l[2] = long(XInternAtom(view.dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    XSendEvent(view.dpy, DefaultRootWindow(view.dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(view.dpy);
    if (!until("the main window maximised", [&] { return view.has_state(win, "_NET_WM_STATE_MAXIMIZED_VERT"); }))
      return;
    view.top_panel(1280, 30);
    // The window manager's frame of the main window: the title bar is the
    // strip above the window's own top edge.
    auto title_bar = [&] {
      ::Window at = win, root = 0, parent = 0, *kids = nullptr;
      unsigned n = 0;
      while (XQueryTree(view.dpy, at, &root, &parent, &kids, &n) && parent != root) {
        if (kids) XFree(kids);
        kids = nullptr;
        at = parent;
      }
      if (kids) XFree(kids);
      const auto [fx, fy] = view.origin(at);
      const auto [fw, fh] = view.size(at);
      (void)fh;
      return std::array<int, 4>{fx, fy, fw, view.origin(win).second - fy};
    };
    auto island_rect = [&] {
      const auto [ix, iy] = view.origin(island);
      return std::array<int, 4>{ix + 90, iy + 32, 460, 60};
    };
    auto overlap = [](const std::array<int, 4>& a, const std::array<int, 4>& b) {
      return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
    };
    auto show4 = [](const std::array<int, 4>& r) { return fmt::format("{},{} {}x{}", r[0], r[1], r[2], r[3]); };
    if (!until("the main window below the panel", [&] { return title_bar()[1] == 30 && title_bar()[3] > 0; }))
      failures.push_back("the title bar is at " + show4(title_bar()));
    if (!until("the island below the panel", [&] { return view.origin(island) == std::pair{320, 30}; }))
      failures.push_back("the island's window is at " + fmt::format("{},{}", view.origin(island).first,
                                                                      view.origin(island).second));
    if (overlap(island_rect(), title_bar()))
      failures.push_back("the island " + show4(island_rect()) + " covers the title bar " + show4(title_bar()));
  });
  EXPECT_EQ(failures, std::vector<std::string>{}) << log.text();
  EXPECT_NE(log.text().find("[notch] screen parameters changed -- re-laying out"), std::string::npos) << log.text();
}

}  // namespace
