// Look mode on the rig (X, openbox, AT-SPI) with the real window shell: a
// pointer circle drawn with XTest over a window of one known colour, the
// overlay letting clicks through while circling, a picture of the screen
// itself and not of the overlay, a banking window refused, and the look
// page's own circle answered with the app under it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <gtk/gtk.h>

#include <cmath>
#include <mutex>
#include <numbers>

#include <nlohmann/json.hpp>

#include "app/gtk_shell.h"
#include "app/service_hooks.h"
#include "look/look.h"
#include "capture/screen_look.h"
#include "commands/look.h"
#include "commands/registry.h"
#include "platform/image.h"
#include "tests/capture/rig.h"
#include "voice/conversation_slot.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

std::string fixture(const char* name) { return std::string(QUILLET_TESTS_DIR) + "/capture/fixtures/" + name; }

// Runs the GTK main loop until `done` or `wait` passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!done() && std::chrono::steady_clock::now() < end)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2'000);
  return done();
}

// The overlay's X window: a direct child of the root titled "Nimbo look".
Window find_overlay(Display* d) {
  Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, kids[i], &name) && name && std::string(name) == "Nimbo look") found = kids[i];
    if (name) XFree(name);
  }
  if (kids) XFree(kids);
  return found;
}

struct RigLook : ::testing::Test {
  rig::Desktop desktop;
  rig::Child fixture_app;
  std::unique_ptr<shell::GtkApp> shell;
  Display* x = nullptr;
  std::mutex m;
  std::vector<std::string> seen;  // "look-path", "look-mode:circle", ...

  void SetUp() override {
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    ASSERT_TRUE(desktop.start_fixture(fixture_app));
    fixture_app.send("html about:blank " + fixture("green.html"));
    ASSERT_TRUE(fixture_app.expect("loaded"));
    auto bus = ax::open_bus();
    ASSERT_TRUE(bus) << bus.error();
    ASSERT_TRUE(screen_look::open_desk(std::move(*bus)));
    ASSERT_TRUE(rig::wait_until([&] { return screen_look::is_frontmost(fixture_app.pid()); }));
    int argc = 1;
    char name[] = "rig_look_test";
    char* args[] = {name, nullptr};
    char** argv = args;
    auto created = shell::GtkApp::create(argc, argv);
    ASSERT_TRUE(created) << created.error();
    shell = std::move(*created);
    app_hooks::set_shell_hooks();
    commands::register_look(commands::registry());
    shell::AppConfig config;
    config.main_window = {"look", "look.html", "Nimbo look", 1280, 1024, 0, 0, false, false, true, false, false};
    ASSERT_TRUE(shell->build(config));
    look::prepare_overlay(*shell);
    for (const char* e : {"look-path", "look-mode"})
      shell->listen(e, [this, e](const json& p) {
        std::lock_guard l(m);
        seen.push_back(std::string(e) == "look-mode" ? "look-mode:" + p.value("mode", "") : e);
      });
    x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
  }
  void TearDown() override {
    if (shell) look::set_mode(*shell);
    if (shell) pump_until([] { return false; }, 300ms);
    look::settle();
    if (x) XCloseDisplay(x);
    screen_look::install_desk(nullptr);
  }
  bool saw(const std::string& what) {
    std::lock_guard l(m);
    return std::find(seen.begin(), seen.end(), what) != seen.end();
  }
  void move(int px, int py) {
    XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
    XFlush(x);
  }
  // Holds the key, circles (cx, cy) with XTest and lets go; returns the
  // input-shape rectangles the overlay had while circling.
  int circle(int cx, int cy, int r) {
    move(cx + r, cy);
    look::hold_started(*shell);
    EXPECT_TRUE(pump_until([&] { return saw("look-mode:circle"); }, 5s));
    int shape_rects = -1;
    for (int i = 0; i <= 48; ++i) {
      const double a = 2 * std::numbers::pi * i / 40;  // a little more than once round
      move(cx + int(r * std::cos(a)), cy + int(r * std::sin(a)));
      pump_until([] { return false; }, 25ms);
      if (i == 20) {
        if (Window w = find_overlay(x)) {
          int count = -1, ordering = 0;
          XRectangle* rects = XShapeGetRectangles(x, w, ShapeInput, &count, &ordering);
          if (rects) XFree(rects);
          shape_rects = count;
        }
      }
    }
    look::hold_ended(*shell);
    return shape_rects;
  }
};

TEST_F(RigLook, ACircleOverAWindowIsPicturedWithoutTheOverlayThePagesCircleNamesItsAppAndABankIsRefused) {
  auto win = screen_look::window_of_app();
  ASSERT_TRUE(win);
  const int cx = int(win->x + win->width / 2), cy = int(win->y + win->height * 0.7);
  EXPECT_EQ(circle(cx, cy, 110), 0) << "the overlay lets every click through while circling";
  ASSERT_TRUE(pump_until([&] { return saw("look-mode:listening") || saw("look-mode:error"); }, 20s));
  {
    std::lock_guard l(m);
    std::vector<std::string> modes;
    for (auto& s : seen)
      if (s.starts_with("look-mode:")) modes.push_back(s);
    EXPECT_EQ(modes, (std::vector<std::string>{"look-mode:circle", "look-mode:picturing", "look-mode:listening"}));
    EXPECT_GE(std::count(seen.begin(), seen.end(), "look-path"), 10);
    EXPECT_EQ(seen[1], "look-path");
  }
  auto area = look::state().circled_area.get();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->app, "Fixture");
  auto pic = image::decode(area->jpeg);
  ASSERT_TRUE(pic);
  const size_t mid = (size_t(pic->height / 2) * pic->width + pic->width / 2) * 3;
  const int r = uint8_t(pic->pixels[mid]), g = uint8_t(pic->pixels[mid + 1]), b = uint8_t(pic->pixels[mid + 2]);
  // The fixture's green (0, 200, 83), not the overlay's drawing or black.
  EXPECT_LT(r, 40);
  EXPECT_NEAR(g, 200, 30);
  EXPECT_NEAR(b, 83, 30);

  // The look page's own circle over the same window answers with its
  // app's name and the running conversation hears it; one 15 points high
  // answers "too small", emits nothing and tells no one.
  look::set_mode(*shell);
  look::state().circled_area.set(std::nullopt);
  {
    std::lock_guard l(m);
    seen.clear();
  }
  auto queue = std::make_shared<agent::TextQueue>();
  agent::register_conversation({std::make_shared<std::atomic<bool>>(true), queue});
  auto circled = [&](double x, double y, double w, double h) {
    auto args = commands::parse_args(json{{"x", x}, {"y", y}, {"w", w}, {"h", h}}.dump());
    EXPECT_TRUE(args);
    auto reply = std::make_shared<std::optional<commands::Reply>>();
    auto m2 = std::make_shared<std::mutex>();
    commands::registry().invoke(*shell, commands::Call{"look_circled", std::move(*args), "look"},
                                [reply, m2](commands::Reply r) {
                                  std::lock_guard l(*m2);
                                  *reply = std::move(r);
                                });
    // The capture withdraws the overlay on the main loop: run it meanwhile.
    EXPECT_TRUE(pump_until(
        [&] {
          std::lock_guard l(*m2);
          return reply->has_value();
        },
        20s));
    std::lock_guard l(*m2);
    return reply->value_or(commands::Reply{});
  };

  auto answer = circled(cx - 100, cy - 60, 200, 120);
  ASSERT_TRUE(answer.ok) << answer.message();
  EXPECT_EQ(json::parse(answer.text), "Fixture");
  auto note = queue->try_receive();
  ASSERT_TRUE(note);
  EXPECT_NE(json::parse(*note)["prompt"].get<std::string>().find(
                "the user has just circled an area of their screen in Fixture with the hotkey (Super+Alt) held."),
            std::string::npos)
      << *note;
  EXPECT_TRUE(saw("look-mode:listening"));
  EXPECT_EQ(look::state().circled_area.get()->app, "Fixture");

  {
    std::lock_guard l(m);
    seen.clear();
  }
  auto refused = circled(cx - 100, cy - 60, 200, 15);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message(), "too small");
  EXPECT_FALSE(queue->try_receive()) << "the conversation is told nothing";
  {
    std::lock_guard l(m);
    EXPECT_TRUE(seen.empty()) << seen.front();
  }
  agent::unregister_conversation(queue);

  look::set_mode(*shell);
  look::state().circled_area.set(std::nullopt);
  {
    std::lock_guard l(m);
    seen.clear();
  }
  fixture_app.send("title My bank");
  ASSERT_TRUE(fixture_app.expect("ok"));
  ASSERT_TRUE(rig::wait_until([] { auto w = screen_look::window_of_app(); return w && w->title == "My bank"; }, 10s));
  circle(cx, cy, 110);
  ASSERT_TRUE(pump_until([&] { return saw("look-mode:listening") || saw("look-mode:error"); }, 20s));
  EXPECT_TRUE(saw("look-mode:error"));
  EXPECT_FALSE(saw("look-mode:picturing")) << "no picture is taken of a window Nimbo never reads";
  EXPECT_FALSE(look::state().circled_area.get());
}

}  // namespace
