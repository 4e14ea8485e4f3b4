// The notch island: layout, the "notch" window's frame and input, the
// observers that keep it placed, and the overlay's placement under it.
#include "meetings/notch_island.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "capture/window_spots.h"
#include "core/json.h"
#include "core/log.h"
#include "storage/storage.h"

namespace notch {

namespace {

constexpr double kPanelWidth = 460;
constexpr double kWingWidth = 76;
constexpr double kMinBar = 24;
constexpr double kMaxWidth = 640;
constexpr double kBelowBar = 8;
constexpr double kCanvas = 132;
constexpr double kSnapTolerance = 0.5;
// How long a window manager has to put the window at its frame before the
// island takes the spot the window manager chose.
constexpr int kSnapSettleMs = 1000;
// How often the pointer is looked at while the island is up or a call
// is under way; with neither, nothing is looked at.
constexpr int kPointerPollMs = 50;

const char* const kLabel = "notch";

std::mutex g_layout_mutex;
std::optional<Layout> g_layout;
std::mutex g_panel_mutex;
std::optional<Rect> g_panel;
std::mutex g_screen_mutex;
std::optional<Rect> g_screen;
std::atomic<bool> g_interactive{false};
// The window's frame was set by us: moves of it are ours to undo.
std::atomic<bool> g_framed{false};
// The window has stood at its frame since the frame was last set; until
// it has, reports of it elsewhere are of moves still under way, ours or
// the window manager's, and are not fought. Main thread.
bool g_settled = false;
uint64_t g_frame_serial = 0;
// The frame setting whose settling is being waited for, if any.
uint64_t g_awaited_serial = 0;
// Notes are being taken (the last "meeting-state" said so).
std::atomic<bool> g_call{false};
// The pointer watch: whether a chain of looks is scheduled, and which
// chain is the live one (a look of an older chain ends it). Main thread.
bool g_watching = false;
uint64_t g_watch_chain = 0;

template <class T>
std::optional<T> read(std::mutex& m, const std::optional<T>& v) {
  std::lock_guard lock(m);
  return v;
}
template <class T>
void write(std::mutex& m, std::optional<T>& v, std::optional<T> value) {
  std::lock_guard lock(m);
  v = std::move(value);
}

double primary_bottom(const shell::App& app) {
  auto monitors = app.monitors();
  if (monitors.empty()) return 0;
  return monitors.front().frame.y + monitors.front().frame.height;
}

Rect to_rect(const shell::App::Rect& r) { return Rect{r.x, r.y, r.width, r.height}; }

bool island_shown(const HitRect& island) { return island.set && island.width > 0 && island.height > 0; }

// Halves away from zero, as std::round does.
double round_half_away(double v) { return std::round(v); }

}  // namespace

Placement compute_layout(std::string_view mode_setting, const std::vector<ScreenInfo>& screens) {
  Placement out;
  Layout& l = out.layout;
  l.mode = "off";
  l.panel_width = kPanelWidth;
  l.wing_width = kWingWidth;
  const ScreenInfo* screen = nullptr;
  for (const auto& s : screens)
    if (s.top_inset > 0) {
      screen = &s;
      break;
    }
  if (!screen && !screens.empty()) screen = &screens.front();
  if (!screen) return out;

  out.screen = screen->frame;
  const Rect& f = screen->frame;
  const Rect& v = screen->visible;
  l.notch_height = screen->top_inset;
  l.has_notch = screen->top_inset > 0;
  l.notch_width = l.has_notch ? std::max(f.width - screen->aux_left - screen->aux_right, 0.0) : 0;
  l.menu_bar_height = std::max((f.y + f.height) - (v.y + v.height), 0.0);
  const double bar = std::max({l.notch_height, l.menu_bar_height, kMinBar});
  l.width = std::min(f.width, kMaxWidth);
  l.height = bar + kBelowBar + kCanvas;
  if (mode_setting == "off") return out;
  if (mode_setting == "auto" && l.notch_width > 0 && l.has_notch) {
    l.mode = "notch";
    l.panel_top = bar;
  } else {
    l.mode = "floating";
    l.panel_top = bar + kBelowBar;
  }
  out.panel = Rect{round_half_away(f.x + (f.width - l.width) * 0.5), f.y + f.height - l.height, l.width, l.height};
  return out;
}

std::string layout_json(const Layout& l) {
  auto num = [](double v) -> jsonx::ordered_json { return std::isfinite(v) ? jsonx::ordered_json(v) : nullptr; };
  jsonx::ordered_json j;
  j["mode"] = l.mode;
  j["has_notch"] = l.has_notch;
  j["notch_width"] = num(l.notch_width);
  j["notch_height"] = num(l.notch_height);
  j["menu_bar_height"] = num(l.menu_bar_height);
  j["width"] = num(l.width);
  j["height"] = num(l.height);
  j["panel_width"] = num(l.panel_width);
  j["wing_width"] = num(l.wing_width);
  j["panel_top"] = num(l.panel_top);
  return jsonx::dump(j);
}

std::string layout_line(const Layout& l) {
  return fmt::format("[notch] layout: {} (notch={} {}x{}, menu bar {}) window={}x{} panel top={}", l.mode, l.has_notch,
                     l.notch_width, l.notch_height, l.menu_bar_height, l.width, l.height, l.panel_top);
}

std::optional<double> snap_distance(const Rect& frame, double x, double y) {
  const double d = std::max(std::abs(x - frame.x), std::abs(y - frame.y));
  if (d > kSnapTolerance) return d;
  return std::nullopt;
}

bool pointer_inside(const Rect& frame, const HitRect& island, double mx, double my) {
  // A hidden island is reported as an empty rectangle at the corner.
  if (!island_shown(island)) return false;
  const double rx = mx - frame.x;
  const double ry = (frame.y + frame.height) - my;
  return island.x <= rx && rx <= island.x + island.width && island.y <= ry && ry <= island.y + island.height;
}

std::optional<Rect> grown_frame(const Rect& frame, double needed, const std::optional<Rect>& within) {
  if (!(needed > frame.height)) return std::nullopt;
  double h = std::ceil(needed);
  // Never past the screen's bottom edge, where it would be cut off.
  if (within) h = std::min(h, std::max(frame.y + frame.height - within->y, frame.height));
  if (!(h > frame.height)) return std::nullopt;
  return Rect{frame.x, frame.y + frame.height - h, frame.width, h};
}

std::optional<shell::App::Point> overlay_origin(const Layout& l, const std::optional<Rect>& screen) {
  if (!screen) return std::nullopt;
  const double top = l.mode == "off" ? std::max(l.menu_bar_height, kMinBar) + kBelowBar : l.panel_top;
  const double x = round_half_away(screen->x + (screen->width - l.panel_width) * 0.5);
  return shell::App::Point{x, screen->y + screen->height - top};
}

Rect flip(const Rect& r, double bottom) { return Rect{r.x, bottom - (r.y + r.height), r.width, r.height}; }

std::string mode(const storage::Storage& store) {
  auto stored = store.get_string_setting("notch_mode");
  if (stored && (*stored == "auto" || *stored == "floating" || *stored == "off")) return *stored;
  return "auto";
}

Layout layout() { return read(g_layout_mutex, g_layout).value_or(Layout{}); }

namespace {

// Where the window stands, in layout coordinates, with the frame's size:
// on the desktop a window is moved by its top-left corner and resized
// after, so while a growth is under way its old height would read as a
// move.
std::optional<Rect> standing(shell::App& app, const Rect& frame) {
  auto now = app.window_frame(kLabel);
  if (!now) return std::nullopt;
  return flip(Rect{now->x, now->y, frame.width, frame.height}, primary_bottom(app));
}

// A window manager that put the window elsewhere keeps its placement: the
// island's frame becomes where the window stands.
void accept_placement(shell::App& app, uint64_t serial) {
  if (g_settled || serial != g_frame_serial) return;
  g_settled = true;
  auto frame = read(g_panel_mutex, g_panel);
  if (!frame) return;
  auto at = standing(app, *frame);
  if (!at || !snap_distance(*frame, at->x, at->y)) return;
  write(g_panel_mutex, g_panel, std::optional<Rect>(*at));
  const Rect desk = flip(*at, primary_bottom(app));
  vlog::raw(fmt::format("[notch] the window manager keeps the panel at {},{} -- leaving it there",
                        std::llround(desk.x), std::llround(desk.y)));
}

}  // namespace

void set_frame(shell::App& app, const Rect& frame) {
  const Rect desk = flip(frame, primary_bottom(app));
  if (!app.set_window_frame(kLabel, shell::App::Rect{desk.x, desk.y, desk.width, desk.height})) return;
  g_framed = true;
  g_settled = false;
  ++g_frame_serial;
}

void fit_drawn_area(shell::App& app) {
  if (!app.has_window(kLabel)) return;
  // Nothing but the island is drawn where the desktop cannot see through
  // the window; before the page reports it, nothing at all.
  const HitRect island = hit_rect();
  app.set_drawn_area(kLabel, shell::App::Rect{island.x, island.y, island.width, island.height});
}

void show_window(shell::App& app) {
  if (!app.has_window(kLabel)) return;
  fit_drawn_area(app);
  app.set_click_through(kLabel, !g_interactive.load());
  (void)app.show_without_focus(kLabel);
}

void apply_on_main(shell::App& app) {
  if (!app.on_main_thread()) {
    vlog::raw("[notch] apply_on_main called off the main thread -- skipping");
    return;
  }
  if (!app.has_window(kLabel)) {
    vlog::raw("[notch] no \"notch\" window -- did setup() build it?");
    return;
  }
  std::string setting = "auto";
  if (auto db = app.state<storage::Storage>()) setting = mode(**db);
  const double bottom = primary_bottom(app);
  // The desktop's own panels keep their strip of the screen (a window
  // manager pushes windows off it): the work area stands for the screen,
  // and the minimum bar at its top leaves room for a title bar there.
  std::vector<ScreenInfo> screens;
  for (const auto& m : app.monitors()) {
    const Rect area = flip(to_rect(m.workarea.width > 0 && m.workarea.height > 0 ? m.workarea : m.frame), bottom);
    screens.push_back(ScreenInfo{.frame = area, .visible = area});
  }
  Placement placed = compute_layout(setting, screens);
  write(g_screen_mutex, g_screen, placed.screen);
  write(g_panel_mutex, g_panel, placed.panel);
  if (placed.panel) {
    set_frame(app, *placed.panel);
    show_window(app);
  } else {
    (void)app.hide_window(kLabel);
  }
  vlog::raw(layout_line(placed.layout));
  write(g_layout_mutex, g_layout, std::optional<Layout>(placed.layout));
  if (app.has_window("overlay")) place_overlay(app);
  update_pointer_watch(app);
  auto payload = jsonx::parse_strict_ordered(layout_json(placed.layout));
  (void)app.emit_ordered("notch-layout", payload ? *payload : jsonx::ordered_json());
}

void relayout(shell::App& app) { (void)app.post_main([&app] { apply_on_main(app); }); }

void reassert(shell::App& app) {
  if (read(g_panel_mutex, g_panel)) show_window(app);
}

void reassert_on_main(shell::App& app) { (void)app.post_main([&app] { reassert(app); }); }

void snap_back(shell::App& app) {
  auto frame = read(g_panel_mutex, g_panel);
  if (!frame || !g_framed) return;
  auto at = standing(app, *frame);
  if (!at) return;
  auto d = snap_distance(*frame, at->x, at->y);
  if (!d) {
    g_settled = true;
    return;
  }
  // Moved once since the frame was set: what the window manager does with
  // that move is awaited, not fought.
  if (!g_settled) {
    if (g_awaited_serial != g_frame_serial) {
      const uint64_t serial = g_awaited_serial = g_frame_serial;
      app.post_main_later(kSnapSettleMs, [&app, serial] { accept_placement(app, serial); });
    }
    return;
  }
  vlog::raw(fmt::format("[notch] panel was moved by {}px -- snapping back to the notch", std::llround(*d)));
  set_frame(app, *frame);
}

void emit_pointer(shell::App& app) {
  auto frame = read(g_panel_mutex, g_panel);
  if (!frame) return;
  auto p = app.pointer_position();
  bool inside = false;
  if (p) inside = pointer_inside(*frame, hit_rect(), p->x, primary_bottom(app) - p->y);
  if (g_interactive.exchange(inside) == inside) return;
  if (app.has_window(kLabel)) app.set_click_through(kLabel, !inside);
  (void)app.emit("notch-pointer", inside);
}

bool pointer_watched_for_tests() { return g_watching; }

namespace {

bool pointer_watch_wanted() {
  return read(g_panel_mutex, g_panel).has_value() && (g_call.load() || island_shown(hit_rect()));
}

void look_at_pointer(shell::App& app, uint64_t chain) {
  if (!g_watching || chain != g_watch_chain) return;
  emit_pointer(app);
  if (!pointer_watch_wanted()) {
    g_watching = false;
    return;
  }
  app.post_main_later(kPointerPollMs, [&app, chain] { look_at_pointer(app, chain); });
}

}  // namespace

void update_pointer_watch(shell::App& app) {
  const bool wanted = pointer_watch_wanted();
  if (wanted == g_watching) return;
  g_watching = wanted;
  if (!wanted) {
    // One last look, so a pointer that was over the island gives the
    // clicks back.
    emit_pointer(app);
    return;
  }
  const uint64_t chain = ++g_watch_chain;
  look_at_pointer(app, chain);
}

void grow_canvas(shell::App& app, double needed) {
  auto frame = read(g_panel_mutex, g_panel);
  if (!frame || !app.has_window(kLabel)) return;
  auto bigger = grown_frame(*frame, needed, read(g_screen_mutex, g_screen));
  if (!bigger) return;
  write(g_panel_mutex, g_panel, bigger);
  set_frame(app, *bigger);
  {
    std::lock_guard lock(g_layout_mutex);
    if (g_layout) g_layout->height = bigger->height;
  }
  vlog::raw(fmt::format("[notch] canvas grew to {}px to fit the island", bigger->height));
}

void place_overlay(shell::App& app) {
  if (auto spot = window_spots::spot("overlay")) {
    (void)app.move_window("overlay", spot->x, spot->y);
    return;
  }
  auto at = overlay_origin(layout(), read(g_screen_mutex, g_screen));
  if (!at) return;
  // The overlay's top-left corner on the desktop (y down).
  (void)app.move_window("overlay", at->x, primary_bottom(app) - at->y);
}

void install_observers(shell::App& app) {
  (void)app.post_main([&app] { apply_on_main(app); });
  app.watch_desktop([&app](shell::App::DesktopChange change, const std::string& label) {
    switch (change) {
      case shell::App::DesktopChange::monitors:
        vlog::raw("[notch] screen parameters changed -- re-laying out");
        relayout(app);
        break;
      case shell::App::DesktopChange::window_moved:
        if (label == kLabel) snap_back(app);
        break;
      case shell::App::DesktopChange::workspace:
        snap_back(app);
        reassert(app);
        break;
    }
  });
  // No pointer events reach a click-through window, so the pointer is
  // looked at on the main loop instead, but only while the island shows or
  // a call is under way: a still desktop wakes nothing.
  app.listen("meeting-state", [&app](const jsonx::json& state) {
    const auto listening = state.is_object() ? state.find("listening") : state.end();
    const bool call = listening != state.end() && listening->is_boolean() && listening->get<bool>();
    if (g_call.exchange(call) != call) (void)app.post_main([&app] { update_pointer_watch(app); });
  });
  vlog::raw("[notch] observers installed (screens, moves, spaces, cursor)");
}

}  // namespace notch
