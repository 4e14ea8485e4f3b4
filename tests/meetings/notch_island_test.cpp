// The notch island's layout rules, its window rules (snap back once, pointer,
// growth, the overlay's spot), when the pointer is watched, and its mode
// setting on a real database.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "app/headless_shell.h"
#include "core/log.h"
#include "core/meeting_events.h"
#include "meetings/notch_island.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"

namespace {

using notch::Rect;
using notch::ScreenInfo;

// A screen at (sx, 0) in layout coordinates: y up, so the menu bar is the
// gap between the frame's top and the visible frame's top.
ScreenInfo screen(double sx, double width, double height, double menu_bar, double inset = 0, double aux = 0) {
  return ScreenInfo{.frame = Rect{sx, 0, width, height},
                    .visible = Rect{sx, 0, width, height - menu_bar},
                    .top_inset = inset,
                    .aux_left = aux,
                    .aux_right = aux};
}

TEST(NotchLayout, ScreensAndModesGiveTheIslandsFrame) {
  struct Case {
    const char* what;
    std::vector<ScreenInfo> screens;
    const char* setting;
    const char* mode;
    bool has_notch;
    double notch_width, bar_menu, width, height, panel_top;
    std::optional<Rect> panel;
  } cases[] = {
      {"camera notch, auto", {screen(100, 1512, 982, 37, 32, 661)}, "auto", "notch", true, 190, 37, 640, 177, 37,
       Rect{536, 805, 640, 177}},
      {"camera notch, floating", {screen(100, 1512, 982, 37, 32, 661)}, "floating", "floating", true, 190, 37, 640,
       177, 45, Rect{536, 805, 640, 177}},
      {"no notch: auto floats", {screen(0, 1280, 1024, 24)}, "auto", "floating", false, 0, 24, 640, 164, 32,
       Rect{320, 860, 640, 164}},
      {"hidden menu bar: bar 24 all the same", {screen(0, 1280, 1024, 0)}, "auto", "floating", false, 0, 0, 640, 164,
       32, Rect{320, 860, 640, 164}},
      {"a screen 600 wide", {screen(50, 600, 800, 24)}, "auto", "floating", false, 0, 24, 600, 164, 32,
       Rect{50, 636, 600, 164}},
      {"mode off: sizes still worked out", {screen(0, 1280, 1024, 24)}, "off", "off", false, 0, 24, 640, 164, 0,
       std::nullopt},
      {"the first screen with a notch wins", {screen(0, 1280, 1024, 24), screen(1280, 1512, 982, 37, 32, 661)},
       "auto", "notch", true, 190, 37, 640, 177, 37, Rect{1716, 805, 640, 177}},
      {"a panel menu bar taller than 24", {screen(0, 1920, 1080, 40)}, "auto", "floating", false, 0, 40, 640, 180,
       48, Rect{640, 900, 640, 180}},
      {"odd width rounds half away from zero", {screen(0, 1281, 1024, 24)}, "auto", "floating", false, 0, 24, 640,
       164, 32, Rect{321, 860, 640, 164}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = notch::compute_layout(c.setting, c.screens);
    EXPECT_EQ(p.layout.mode, c.mode);
    EXPECT_EQ(p.layout.has_notch, c.has_notch);
    EXPECT_EQ(p.layout.notch_width, c.notch_width);
    EXPECT_EQ(p.layout.menu_bar_height, c.bar_menu);
    EXPECT_EQ(p.layout.width, c.width);
    EXPECT_EQ(p.layout.height, c.height);
    EXPECT_EQ(p.layout.panel_top, c.panel_top);
    EXPECT_EQ(p.layout.panel_width, 460);
    EXPECT_EQ(p.layout.wing_width, 76);
    EXPECT_EQ(p.panel, c.panel);
    ASSERT_TRUE(p.screen);
  }
  auto none = notch::compute_layout("auto", {});
  EXPECT_EQ(none.layout.mode, "off");
  EXPECT_EQ(none.layout.height, 0);
  EXPECT_FALSE(none.panel);
  EXPECT_FALSE(none.screen);
  EXPECT_EQ(notch::layout(), notch::Layout{}) << "the default layout before any";
}

TEST(NotchLayout, PayloadAndLogLine) {
  auto p = notch::compute_layout("auto", {screen(0, 1280, 1024, 24)});
  EXPECT_EQ(notch::layout_line(p.layout),
            "[notch] layout: floating (notch=false 0x0, menu bar 24) window=640x164 panel top=32");
  auto j = nlohmann::json::parse(notch::layout_json(p.layout));
  EXPECT_EQ(j, nlohmann::json::parse(R"({"mode":"floating","has_notch":false,"notch_width":0,"notch_height":0,
    "menu_bar_height":24,"width":640,"height":164,"panel_width":460,"wing_width":76,"panel_top":32})"));
  std::vector<std::string> keys;
  const auto ordered = nlohmann::ordered_json::parse(notch::layout_json(p.layout));
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "has_notch", "notch_width", "notch_height", "menu_bar_height",
                                            "width", "height", "panel_width", "wing_width", "panel_top"}));
  p.layout.width = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(nlohmann::json::parse(notch::layout_json(p.layout))["width"].is_null());
}

TEST(NotchLayout, SnapPointerGrowthAndOverlay) {
  const Rect frame{320, 860, 640, 177};
  EXPECT_FALSE(notch::snap_distance(frame, 320.4, 860));
  EXPECT_FALSE(notch::snap_distance(frame, 320, 859.5));
  EXPECT_EQ(notch::snap_distance(frame, 323, 860), 3);
  EXPECT_EQ(notch::snap_distance(frame, 321, 855), 5);

  // The island 10 down and 200 tall needs 226 with the margin: the window
  // grows downwards, its top edge where it was.
  auto grown = notch::grown_frame(frame, 10 + 200 + 16);
  ASSERT_TRUE(grown);
  EXPECT_EQ(*grown, (Rect{320, 811, 640, 226}));
  EXPECT_EQ(grown->y + grown->height, frame.y + frame.height);
  EXPECT_FALSE(notch::grown_frame(*grown, 10 + 150 + 16)) << "never shrinks";
  EXPECT_EQ(notch::grown_frame(frame, 177.2)->height, 178) << "rounded up";
  // Inside a screen whose bottom edge is 500 below the window's top, the
  // window stops there; already that tall, it does not grow.
  const Rect screen_area{0, 537, 1280, 500};
  EXPECT_EQ(notch::grown_frame(frame, 5000, screen_area), (Rect{320, 537, 640, 500}));
  EXPECT_EQ(notch::grown_frame(frame, 300, screen_area), (Rect{320, 737, 640, 300}));
  EXPECT_FALSE(notch::grown_frame(Rect{320, 537, 640, 500}, 600, screen_area));

  // The island at (90, 32) 460 x 60 inside the window; the pointer in
  // layout coordinates (y up). Bounds are included.
  const notch::HitRect island{90, 32, 460, 60, true};
  const double top = frame.y + frame.height;
  struct P {
    double x, y;
    bool inside;
  } points[] = {{320 + 90, top - 32, true},  {320 + 550, top - 92, true}, {320 + 89, top - 50, false},
                {320 + 300, top - 93, false}, {320 + 300, top - 31, false}};
  for (const auto& p : points) EXPECT_EQ(notch::pointer_inside(frame, island, p.x, p.y), p.inside) << p.x << "," << p.y;
  EXPECT_FALSE(notch::pointer_inside(frame, notch::HitRect{}, 320 + 100, top - 40)) << "no island reported";

  auto floating = notch::compute_layout("auto", {screen(0, 1280, 1024, 24)});
  auto at = notch::overlay_origin(floating.layout, floating.screen);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->x, 410);
  EXPECT_EQ(at->y, 1024 - 32);
  auto off = notch::compute_layout("off", {screen(0, 1280, 1024, 30)});
  EXPECT_EQ(notch::overlay_origin(off.layout, off.screen)->y, 1024 - (30 + 8));
  EXPECT_FALSE(notch::overlay_origin(off.layout, std::nullopt));
}

TEST(NotchLayout, FlipsBetweenTheDesktopAndLayoutCoordinates) {
  // A 1280x1024 primary monitor: a window at the desktop's top edge is at
  // the top of the layout's y range, and the flip is its own inverse.
  const Rect desk{320, 0, 640, 164};
  const Rect up = notch::flip(desk, 1024);
  EXPECT_EQ(up, (Rect{320, 860, 640, 164}));
  EXPECT_EQ(notch::flip(up, 1024), desk);
}

TEST(NotchLayout, ApplyRefusesOffTheMainThreadAndWithoutAWindowAndHidesWithoutAScreen) {
  shell::HeadlessApp app;  // this thread is its main thread; it knows no monitor
  std::vector<nlohmann::json> layouts;
  app.listen("notch-layout", [&](const nlohmann::json& p) { layouts.push_back(p); });
  {
    vlog::Capture log;
    std::thread([&] { notch::apply_on_main(app); }).join();
    notch::apply_on_main(app);
    EXPECT_EQ(log.text(),
              "[notch] apply_on_main called off the main thread -- skipping\n"
              "[notch] no \"notch\" window -- did setup() build it?\n");
  }
  EXPECT_TRUE(layouts.empty());
  ASSERT_TRUE(app.create_window({.label = "notch", .visible = true}));
  vlog::Capture log;
  notch::apply_on_main(app);
  EXPECT_EQ(log.text(), "[notch] layout: off (notch=false 0x0, menu bar 0) window=0x0 panel top=0\n");
  EXPECT_FALSE(app.window_visible("notch")) << "no screen: the window is hidden";
  ASSERT_EQ(layouts.size(), 1u) << "the page still hears the layout";
  EXPECT_EQ(layouts[0]["mode"], "off");
  EXPECT_EQ(layouts[0]["panel_width"], 460);
  EXPECT_EQ(notch::layout().mode, "off");
  // Without a frame the window rules do nothing.
  notch::grow_canvas(app, 500);
  notch::reassert(app);
  EXPECT_FALSE(app.window_visible("notch"));
}

// A window shell with one 1280 x 1024 monitor and a "notch" window, whose
// delayed tasks wait for the test to run them and whose pointer the test
// places; the main thread is the caller's.
class IslandShell : public shell::App {
 public:
  std::vector<std::function<void()>> later;
  std::optional<Point> pointer;
  std::vector<std::string> events;

  bool post_main(std::function<void()> t) override { return t(), true; }
  bool on_main_thread() const override { return true; }
  Result<void> create_window(const shell::WindowSpec&) override { return {}; }
  bool has_window(std::string_view l) const override { return l == "notch"; }
  Result<void> show_window(std::string_view) override { return {}; }
  Result<void> hide_window(std::string_view) override { return {}; }
  bool window_visible(std::string_view) const override { return false; }
  std::vector<std::string> window_labels() const override { return {"notch"}; }
  Result<void> register_shortcut(const std::string&) override { return {}; }
  Result<void> unregister_shortcut(const std::string&) override { return {}; }
  void request_exit(int) override {}
  void request_restart() override {}
  bool headless() const override { return false; }
  std::vector<Monitor> monitors() const override { return {Monitor{{0, 0, 1280, 1024}, {0, 0, 1280, 1024}}}; }
  std::optional<Point> pointer_position() const override { return pointer; }
  void post_main_later(int, std::function<void()> task) override { later.push_back(std::move(task)); }
  // Runs what is due now (each look schedules the next one).
  size_t tick() {
    auto due = std::exchange(later, {});
    for (auto& t : due) t();
    return due.size();
  }

 protected:
  void deliver_to_windows(const std::string& event, const std::string& payload) override {
    if (event == "notch-pointer") events.push_back(payload);
  }
};

// The pointer is looked at only while the island shows or notes are being
// taken; a still desktop schedules nothing. Every change starts or ends one
// chain of looks, never two.
TEST(NotchPointerWatch, RunsOnlyWhileTheIslandShowsOrACallIsUnderWay) {
  storage_test::TempDir dir;
  IslandShell app;
  notch::set_hit_rect(0, 0, 0, 0);  // what the page reports for a hidden island
  notch::install_observers(app);
  ASSERT_EQ(notch::layout().mode, "floating");
  EXPECT_FALSE(notch::pointer_watched_for_tests());
  EXPECT_EQ(app.tick(), 0u) << "nothing under way: nothing scheduled";

  // The page shows an offer: the island (90, 32) 460 x 60 in a window at
  // (320, 0) on the desktop. Each look schedules the next.
  auto report = [&](double x, double y, double w, double h) {
    notch::set_hit_rect(x, y, w, h);
    notch::update_pointer_watch(app);
  };
  report(90, 32, 460, 60);
  EXPECT_TRUE(notch::pointer_watched_for_tests());
  ASSERT_EQ(app.later.size(), 1u);
  app.pointer = shell::App::Point{320 + 100, 40};
  EXPECT_EQ(app.tick(), 1u);
  EXPECT_EQ(app.events, std::vector<std::string>{"true"});
  report(90, 32, 460, 80);  // the island grows: still the one chain
  EXPECT_EQ(app.later.size(), 1u);

  // The island hides under the pointer: the clicks are given back at once
  // and the chain ends at its next look.
  report(0, 0, 0, 0);
  EXPECT_FALSE(notch::pointer_watched_for_tests());
  EXPECT_EQ(app.events, (std::vector<std::string>{"true", "false"}));
  EXPECT_EQ(app.tick(), 1u);
  EXPECT_EQ(app.tick(), 0u);

  // Hidden and shown again before the old look came due: one chain.
  report(90, 32, 460, 60);
  report(0, 0, 0, 0);
  report(90, 32, 460, 60);
  EXPECT_EQ(app.tick(), 2u) << "the old look and the new chain's";
  EXPECT_EQ(app.later.size(), 1u);
  report(0, 0, 0, 0);
  app.tick();
  EXPECT_EQ(app.tick(), 0u);

  // Notes taken with the island hidden: watched until they stop.
  app.pointer = shell::App::Point{10, 600};
  ASSERT_TRUE(app.emit_ordered("meeting-state", meeting_events::to_json(meeting_events::MeetingState{true, "Zoom"})));
  EXPECT_TRUE(notch::pointer_watched_for_tests());
  EXPECT_EQ(app.tick(), 1u);
  EXPECT_EQ(app.tick(), 1u);
  ASSERT_TRUE(
      app.emit_ordered("meeting-state", meeting_events::to_json(meeting_events::MeetingState{false, std::nullopt})));
  EXPECT_FALSE(notch::pointer_watched_for_tests());
  app.tick();
  EXPECT_EQ(app.tick(), 0u);

  // Mode off takes the frame away: an island report starts nothing.
  report(90, 32, 460, 60);
  EXPECT_TRUE(notch::pointer_watched_for_tests());
  auto db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
  db->set_string_setting("notch_mode", "off");
  app.registry().manage(db);
  notch::apply_on_main(app);
  EXPECT_FALSE(notch::pointer_watched_for_tests());
  app.tick();
  EXPECT_EQ(app.tick(), 0u);
  notch::set_hit_rect(0, 0, 0, 0);
}

// A window manager that keeps the island elsewhere: where it puts the
// window whatever it is asked.
struct StubbornShell : IslandShell {
  std::optional<Rect> at;  // the window's frame on the desktop (y down)
  std::optional<Point> keeps;
  int frames_set = 0;
  Result<void> set_window_frame(std::string_view, const Rect& f) override {
    ++frames_set;
    at = keeps ? Rect{keeps->x, keeps->y, f.width, f.height} : f;
    return {};
  }
  Result<void> move_window(std::string_view, double x, double y) override {
    if (at) at = Rect{x, y, at->width, at->height};
    return {};
  }
  std::optional<Rect> window_frame(std::string_view) const override { return at; }
};

// Moved from outside, the island is put back once; a window manager that
// keeps it elsewhere is then left its way, and the island's frame follows
// the window.
TEST(NotchSnapBack, OnceThenTheWindowManagersPlacement) {
  StubbornShell app;
  vlog::Capture log;
  notch::apply_on_main(app);
  ASSERT_EQ(app.frames_set, 1);
  notch::snap_back(app);  // the report of the layout's own move
  EXPECT_EQ(app.frames_set, 1);

  app.keeps = shell::App::Point{400, 100};
  ASSERT_TRUE(app.move_window("notch", 400, 100));
  notch::snap_back(app);
  EXPECT_EQ(app.frames_set, 2) << "put back once";
  for (int report = 0; report < 3; ++report) notch::snap_back(app);
  EXPECT_EQ(app.frames_set, 2) << "the window manager's answer is not fought";
  EXPECT_EQ(app.tick(), 1u) << "one wait for it";
  notch::snap_back(app);
  EXPECT_EQ(app.frames_set, 2);
  EXPECT_EQ(app.tick(), 0u);
  EXPECT_NE(log.text().find("[notch] panel was moved by 100px -- snapping back to the notch"), std::string::npos);
  EXPECT_NE(log.text().find("[notch] the window manager keeps the panel at 400,100 -- leaving it there"),
            std::string::npos)
      << log.text();
  // The island's frame is where the window stands: it grows from there.
  notch::grow_canvas(app, 200);
  ASSERT_TRUE(app.at);
  EXPECT_EQ(app.frames_set, 3);
  app.keeps.reset();
  notch::grow_canvas(app, 240);
  EXPECT_EQ((Rect{app.at->x, app.at->y, app.at->width, app.at->height}), (Rect{400, 100, 640, 240}));
}

TEST(NotchMode, StoredWordsAndEverythingElse) {
  storage_test::TempDir dir;
  auto db = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  EXPECT_EQ(notch::mode(db), "auto");
  for (const auto& [stored, read] : std::vector<std::pair<std::string, std::string>>{
           {"off", "off"}, {"floating", "floating"}, {"auto", "auto"}, {"Off", "auto"}, {"notch", "auto"}}) {
    db.set_string_setting("notch_mode", stored);
    EXPECT_EQ(notch::mode(db), read) << stored;
  }
}

}  // namespace
