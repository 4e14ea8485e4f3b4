// Where the panels stand and what the window commands do to them, on a
// window shell that keeps the frames it is given and reports a 1512 x 982
// screen: the sticky, the card with its bottom anchor, the popover, the
// quick-ask toggle, remembered spots through the commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>

#include "app/panels.h"
#include "app/service_hooks.h"
#include "capture/window_spots.h"
#include "commands/panel_commands.h"
#include "core/log.h"
#include "meetings/card_window.h"
#include "meetings/notch_island.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"

namespace {

using Rect = shell::App::Rect;
using nlohmann::json;

// A window shell without a display: windows are frames and flags, the
// main thread is the caller's.
class PanelShell final : public shell::App {
 public:
  struct Win {
    bool visible = false;
    Rect frame;
    std::optional<Rect> outer;  // physical pixels
    double scale = 1;
  };
  Rect screen{0, 0, 1512, 982};
  Rect workarea{0, 27, 1512, 955};
  std::map<std::string, Win, std::less<>> wins;
  std::vector<std::string> calls;
  std::vector<std::string> events;

  PanelShell() {
    for (const char* l : {"main", "overlay", "popover", "quickask", "sticky", "card", "look", "notch"}) wins[l];
  }
  bool post_main(std::function<void()> t) override { return t(), true; }
  bool on_main_thread() const override { return true; }
  Result<void> create_window(const shell::WindowSpec&) override { return {}; }
  bool has_window(std::string_view l) const override { return wins.count(l) > 0; }
  Result<void> show_window(std::string_view l) override { return set_visible(l, true, "show"); }
  Result<void> hide_window(std::string_view l) override { return set_visible(l, false, "hide"); }
  Result<void> present_window(std::string_view l) override { return set_visible(l, true, "present"); }
  bool window_visible(std::string_view l) const override { return has_window(l) && wins.find(l)->second.visible; }
  std::vector<std::string> window_labels() const override { return {}; }
  Result<void> register_shortcut(const std::string&) override { return {}; }
  Result<void> unregister_shortcut(const std::string&) override { return {}; }
  void request_exit(int) override {}
  void request_restart() override {}
  bool headless() const override { return false; }
  std::vector<Monitor> monitors() const override {
    if (screen.width == 0) return {};
    return {Monitor{screen, workarea}};
  }
  std::optional<Monitor> window_monitor(std::string_view) const override {
    if (screen.width == 0) return std::nullopt;
    return Monitor{screen, workarea};
  }
  Result<void> set_window_frame(std::string_view l, const Rect& f) override {
    wins[std::string(l)].frame = f;
    calls.push_back(fmt::format("frame {} {},{} {}x{}", l, f.x, f.y, f.width, f.height));
    return {};
  }
  Result<void> move_window(std::string_view l, double x, double y) override {
    auto& f = wins[std::string(l)].frame;
    f.x = x;
    f.y = y;
    calls.push_back(fmt::format("move {} {},{}", l, x, y));
    return {};
  }
  Result<void> resize_window(std::string_view l, double w, double h) override {
    auto& f = wins[std::string(l)].frame;
    f.width = w;
    f.height = h;
    calls.push_back(fmt::format("size {} {}x{}", l, w, h));
    return {};
  }
  std::optional<Rect> window_frame(std::string_view l) const override {
    if (!has_window(l)) return std::nullopt;
    return wins.find(l)->second.frame;
  }
  std::optional<Rect> window_outer_frame(std::string_view l) const override {
    if (!has_window(l)) return std::nullopt;
    return wins.find(l)->second.outer;
  }
  std::optional<double> window_scale(std::string_view l) const override {
    if (!has_window(l)) return std::nullopt;
    return wins.find(l)->second.scale;
  }
  // Delayed tasks wait for the test to run them.
  void post_main_later(int delay_ms, std::function<void()> task) override {
    later.emplace_back(delay_ms, std::move(task));
  }
  std::optional<WindowReport> window_report(std::string_view l) const override {
    if (!window_visible(l)) return std::nullopt;
    WindowReport r;
    r.visible = r.unoccluded = r.focused = r.on_current_workspace = r.sticky = r.above = true;
    r.frame = wins.find(l)->second.frame;
    return r;
  }
  std::vector<std::pair<int, std::function<void()>>> later;
  void begin_window_drag(std::string_view l) override { calls.push_back(fmt::format("drag {}", l)); }
  void redraw_window(std::string_view l) override { calls.push_back(fmt::format("redraw {}", l)); }
  Rect frame(const std::string& l) { return wins[l].frame; }
  std::vector<std::string> taken_calls() { return std::exchange(calls, {}); }
  std::vector<std::string> taken_events() { return std::exchange(events, {}); }

 protected:
  void deliver_to_windows(const std::string& event, const std::string& payload) override {
    events.push_back(payload == "null" ? event : event + " " + payload);
  }

 private:
  Result<void> set_visible(std::string_view l, bool v, const char* what) {
    if (!has_window(l)) return fail("window not found");
    wins[std::string(l)].visible = v;
    calls.push_back(fmt::format("{} {}", what, l));
    return {};
  }
};

bool same(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
std::string show(const Rect& r) { return fmt::format("({}, {}) {}x{}", r.x, r.y, r.width, r.height); }

class PanelPlacement : public ::testing::Test {
 protected:
  PanelPlacement() {
    if (const char* v = std::getenv("XDG_STATE_HOME")) state_home = v;
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    window_spots::clear_for_tests();
    app_hooks::set_shell_hooks();
    app.registry().manage(std::shared_ptr<storage::Storage>(std::shared_ptr<void>{}, &store));
    commands::register_panel_commands(reg);
  }
  ~PanelPlacement() override {
    window_spots::clear_for_tests();
    if (state_home) setenv("XDG_STATE_HOME", state_home->c_str(), 1);
    else unsetenv("XDG_STATE_HOME");
  }

  commands::Reply call(const std::string& name, const std::string& window, const json& args = json::object()) {
    std::promise<commands::Reply> p;
    auto f = p.get_future();
    reg.invoke(app, commands::Call{name, commands::args_from_for_tests(args), window},
               [&p](commands::Reply r) { p.set_value(std::move(r)); });
    return f.get();
  }

  std::optional<std::string> state_home;
  storage_test::TempDir dir;
  storage::Storage store = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  PanelShell app;
  commands::Registry reg;
};

TEST_F(PanelPlacement, StickyAndCardPlacementOnTheScreen) {
  struct Case {
    const char* what;
    std::optional<window_spots::Position> spot;
    double height;  // the card's wanted height; 0 places the sticky
    Rect want;
  };
  const Case cases[] = {
      {"sticky, nothing remembered: top right under the menu bar", {}, 0, {1156, 48, 340, 540}},
      {"sticky remembered off the bottom right: pulled in", window_spots::Position{1500, 970}, 0, {1172, 922, 340, 540}},
      {"sticky remembered above the top: kept 24 down", window_spots::Position{-30, 3}, 0, {0, 24, 340, 540}},
      {"card of 50: the least height", {}, 50, {1056, 766, 420, 120}},
      {"card of 2000: at most 760", {}, 2000, {1056, 126, 420, 760}},
      {"card remembered with its bottom too high: top 24 down", window_spots::Position{100, 200}, 260,
       {100, 24, 420, 260}},
      {"card remembered beyond the right edge: pulled back", window_spots::Position{1400, 900}, 260,
       {1092, 640, 420, 260}},
  };
  for (const auto& c : cases) {
    window_spots::clear_for_tests();
    const char* label = c.height == 0 ? "sticky" : "card";
    if (c.spot) window_spots::remember(store, label, *c.spot);
    if (c.height == 0) panels::place_sticky(app);
    else panels::place_card(app, c.height);
    EXPECT_TRUE(same(app.frame(label), c.want)) << c.what << ": " << show(app.frame(label));
  }
}

TEST_F(PanelPlacement, CrossedClampsOnATinyScreenKeepTheLowerBound) {
  app.screen = {0, 0, 300, 250};
  window_spots::remember(store, "card", {50, 100});
  panels::place_card(app, 200);
  // min(250 - 160, 760) = 90 is below 120; x's range [0, -120] is crossed.
  EXPECT_TRUE(same(app.frame("card"), Rect{0, 24, 420, 120})) << show(app.frame("card"));
  window_spots::remember(store, "sticky", {50, 100});
  panels::place_sticky(app);
  EXPECT_TRUE(same(app.frame("sticky"), Rect{0, 100, 340, 540})) << show(app.frame("sticky"));
}

TEST_F(PanelPlacement, NoMonitorMovesNothing) {
  app.screen = {};
  panels::place_sticky(app);
  panels::place_card(app, 300);
  panels::open_quick_ask(app);
  EXPECT_EQ(app.taken_calls(), (std::vector<std::string>{"present quickask"}));
}

TEST_F(PanelPlacement, CardShownPlacedOnlyWhenHiddenAndResizedKeepingItsBottom) {
  meeting_assist::emit_card_payload(app, {{"id", "c1"}});
  EXPECT_TRUE(same(app.frame("card"), Rect{1056, 626, 420, 260})) << show(app.frame("card"));
  EXPECT_EQ(app.taken_events(), (std::vector<std::string>{R"(helper-card {"id":"c1"})"}));
  // Shown again while visible: left where it is.
  app.wins["card"].frame.x = 10;
  meeting_assist::emit_card_payload(app, nullptr);
  EXPECT_EQ(app.frame("card").x, 10);
  window_spots::remember(store, "card", {40, 900});
  ASSERT_TRUE(call("resize_card", "card", {{"height", 400}}).ok);
  EXPECT_TRUE(same(app.frame("card"), Rect{40, 500, 420, 400})) << show(app.frame("card"));
}

TEST_F(PanelPlacement, PopoverOpensTopRightNudgedAndAnnounced) {
  panels::open_popover(app, std::nullopt);
  EXPECT_EQ(app.taken_calls(), (std::vector<std::string>{"frame popover 1140,57 360x480", "present popover",
                                                         "size popover 360x481", "size popover 360x480",
                                                         "redraw popover"}));
  EXPECT_EQ(app.taken_events(),
            (std::vector<std::string>{R"(overlay-visible {"window":"popover","visible":true})", "popover-opened"}));
  ASSERT_EQ(app.later.size(), 1u);
  EXPECT_EQ(app.later[0].first, 400);
  {
    vlog::Capture log;
    app.later[0].second();
    EXPECT_NE(log.text().find("[popover] after show: visible=true unoccluded=true alpha=1 key=true space=true "
                              "behavior=all-workspaces level=above frame=(1140,57 360x480)"),
              std::string::npos)
        << log.text();
  }
  panels::open_popover(app, shell::App::Point{20, 40});
  EXPECT_TRUE(same(app.frame("popover"), Rect{20, 40, 360, 480})) << show(app.frame("popover"));
}

TEST_F(PanelPlacement, QuickAskTogglesAndComesBackCentred) {
  panels::open_quick_ask(app);
  EXPECT_EQ(app.taken_calls(), (std::vector<std::string>{"move quickask 416,157.12", "present quickask"}));
  EXPECT_EQ(app.taken_events(),
            (std::vector<std::string>{R"(overlay-visible {"window":"quickask","visible":true})", "quick-ask-opened"}));
  panels::open_quick_ask(app);
  EXPECT_EQ(app.taken_calls(), (std::vector<std::string>{"hide quickask"}));
  EXPECT_TRUE(app.taken_events().empty());
  panels::open_quick_ask(app);
  EXPECT_TRUE(app.window_visible("quickask"));
  EXPECT_EQ(app.frame("quickask").x, 416);

  app.wins.erase("quickask");
  vlog::Capture log;
  panels::open_quick_ask(app);
  EXPECT_NE(log.text().find("[quickask] no window -- did setup() fail to build it?"), std::string::npos);
}

TEST_F(PanelPlacement, StickyShowsThePlanWithoutItsHeadlineInTheLog) {
  sticky::StickyHelp help;
  help.headline = "  Reply to <b>Dana</b>  ";
  help.drafts_label = "drafts";
  help.list_kind = "options";
  help.drafts = {{"a", "b", "c"}, {"d", "e", "f"}};
  help.knows = {{"knows one", "", ""}};
  vlog::Capture log;
  panels::show_sticky(app, help);
  EXPECT_TRUE(same(app.frame("sticky"), Rect{1156, 48, 340, 540}));
  EXPECT_TRUE(app.window_visible("sticky"));
  auto events = app.taken_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], R"(overlay-visible {"window":"sticky","visible":true})");
  EXPECT_EQ(events[1].rfind("sticky-help ", 0), 0u);
  EXPECT_EQ(json::parse(events[1].substr(12)), sticky::to_json(help));
  EXPECT_NE(log.text().find("(2 drafts as options, 1 known)"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("Dana"), std::string::npos) << log.text();
}

TEST_F(PanelPlacement, ResizeStickyOnlyFromTheStickyWithinTheScreen) {
  struct Case {
    double screen_height, asked, want;
  };
  for (const auto& c : {Case{900, 2000, 640}, Case{700, 2000, 580}, Case{982, 10, 140}}) {
    app.screen.height = c.screen_height;
    ASSERT_TRUE(call("resize_sticky", "sticky", {{"height", c.asked}}).ok);
    EXPECT_EQ(app.frame("sticky").height, c.want) << c.screen_height << " / " << c.asked;
    EXPECT_EQ(app.frame("sticky").width, 340);
  }
  app.taken_calls();
  for (const char* from : {"main", ""}) ASSERT_TRUE(call("resize_sticky", from, {{"height", 300}}).ok);
  EXPECT_TRUE(app.taken_calls().empty());
}

TEST_F(PanelPlacement, RememberedSpotsThroughTheCommands) {
  // A scale-2 card at (200, 700), 520 high in physical pixels: its left
  // and bottom edges in points.
  app.wins["card"].outer = Rect{200, 700, 840, 520};
  app.wins["card"].scale = 2;
  app.wins["overlay"].outer = Rect{300, 40, 460, 70};
  app.wins["main"].outer = Rect{5, 5, 900, 600};
  app.wins["quickask"].outer = Rect{5, 5, 680, 480};
  vlog::Capture log;
  for (const char* from : {"main", "quickask", ""}) ASSERT_TRUE(call("remember_window_spot", from).ok);
  EXPECT_EQ(log.text(), "");
  EXPECT_FALSE(call("window_moved", "", {{"label", "main"}}).text == "true");

  ASSERT_TRUE(call("remember_window_spot", "card").ok);
  EXPECT_EQ(window_spots::spot("card"), (window_spots::Position{100, 610}));
  EXPECT_EQ(store.get_string_setting("window_spot.card"), "100.0,610.0");
  EXPECT_NE(log.text().find("[spot] card left at 100,610"), std::string::npos) << log.text();
  EXPECT_TRUE(app.taken_events().empty());
  EXPECT_EQ(call("window_moved", "", {{"label", "card"}}).text, "true");
  EXPECT_EQ(call("window_moved", "", {{"label", "Card"}}).text, "false");

  ASSERT_TRUE(call("remember_window_spot", "overlay").ok);
  EXPECT_EQ(app.taken_events(), (std::vector<std::string>{"overlay-moved true"}));

  // Reset: the card goes back bottom right at its own height (520 / 2).
  ASSERT_TRUE(call("reset_window_spot", "card").ok);
  EXPECT_EQ(call("window_moved", "", {{"label", "card"}}).text, "false");
  EXPECT_TRUE(same(app.frame("card"), Rect{1056, 626, 420, 260})) << show(app.frame("card"));
  EXPECT_TRUE(app.taken_events().empty());
  ASSERT_TRUE(call("reset_window_spot", "overlay").ok);
  EXPECT_EQ(app.taken_events(), (std::vector<std::string>{"overlay-moved false"}));
  // From the main window: the setting emptied, nothing moved.
  app.taken_calls();
  ASSERT_TRUE(call("reset_window_spot", "main").ok);
  EXPECT_EQ(store.get_string_setting("window_spot.main"), "");
  EXPECT_TRUE(app.taken_calls().empty());
}

TEST_F(PanelPlacement, DragOnlyForTheMovablePanelsAndHidingByCommand) {
  for (const char* from : {"overlay", "sticky", "card", "main", "popover", ""})
    ASSERT_TRUE(call("start_window_drag", from).ok);
  EXPECT_EQ(app.taken_calls(), (std::vector<std::string>{"drag overlay", "drag sticky", "drag card"}));
  app.wins["popover"].visible = app.wins["sticky"].visible = true;
  ASSERT_TRUE(call("hide_popover", "popover").ok);
  ASSERT_TRUE(call("hide_sticky", "").ok);
  EXPECT_FALSE(app.window_visible("popover"));
  EXPECT_FALSE(app.window_visible("sticky"));
  app.wins.erase("sticky");
  EXPECT_TRUE(call("hide_sticky", "").ok);
}

TEST_F(PanelPlacement, OnboardingShapeSavesOnceAndRestoresAtLeastTheLeastSize) {
  auto& main = app.wins["main"];
  main.outer = Rect{200, 100, 700, 500};
  main.frame = Rect{100, 50, 700, 500};
  main.scale = 2;
  EXPECT_EQ(call("set_onboarding_window", "main", {{"active", false}}).text, "false");
  EXPECT_EQ(call("set_onboarding_window", "main", {{"active", true}}).text, "true");
  // Centred on the 1512 x 982 screen.
  EXPECT_TRUE(same(app.frame("main"), Rect{346, 211, 820, 560})) << show(app.frame("main"));
  main.outer = Rect{0, 0, 820, 560};
  EXPECT_EQ(call("set_onboarding_window", "main", {{"active", true}}).text, "true");
  EXPECT_EQ(call("set_onboarding_window", "main", {{"active", false}}).text, "true");
  // The first geometry: 700 x 500 at (100, 50) comes back as 900 x 600.
  EXPECT_TRUE(same(app.frame("main"), Rect{100, 50, 900, 600})) << show(app.frame("main"));
  EXPECT_EQ(call("set_onboarding_window", "main", {{"active", false}}).text, "false");
}

TEST_F(PanelPlacement, VoiceStartPresentsTheOverlayUnlessTheNotchShowsTheConversation) {
  for (auto [setting, presented] : {std::pair{"floating", false}, {"off", true}}) {
    store.set_string_setting("notch_mode", setting);
    notch::apply_on_main(app);
    app.taken_calls();
    app.taken_events();
    commands::agent_start_body(&app);
    const auto calls = app.taken_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "present overlay"), presented ? 1 : 0) << setting;
    EXPECT_EQ(app.taken_events().size(), presented ? 1u : 0u) << setting;
  }
}

}  // namespace
