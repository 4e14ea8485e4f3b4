// The panels: their conversion into floating panels, presenting without
// focus, placement, the popover, quick ask, sticky and main-window steps.
#include "app/panels.h"

#include <algorithm>

#include <fmt/format.h>

#include "commands/tray_log.h"
#include "capture/window_spots.h"
#include "core/log.h"
#include "meetings/card_window.h"

namespace panels {

namespace {

using shell::App;

constexpr double kStickyWidth = 340, kStickyHeight = 540;
constexpr double kPopoverWidth = 360, kPopoverHeight = 480;
constexpr double kQuickAskWidth = 680;

// Runs the window steps at once on the main thread, else hands them over
// and returns without waiting.
template <class F>
void on_main(App& app, F&& f) {
  if (app.on_main_thread()) f();
  else (void)app.post_main(std::forward<F>(f));
}

// On a screen too small for a range the lower bound wins.
double clamp_low_wins(double v, double low, double high) { return std::max(low, std::min(v, high)); }

std::optional<App::Monitor> primary(const App& app) {
  auto m = app.monitors();
  if (m.empty()) return std::nullopt;
  return m.front();
}

struct PanelKind {
  const char* label;
  App::PanelKeys keys;
  bool frost;
};

// Look never takes keys; popover and quick ask take them when shown; the
// card, the overlay, the sticky plan and the notch island (which takes
// clicks only on the island itself) only once clicked, so their Escape
// works without taking the keyboard from the user's app.
constexpr PanelKind kKinds[] = {
    {"overlay", App::PanelKeys::once_clicked, true},  {"popover", App::PanelKeys::when_shown, false},
    {"quickask", App::PanelKeys::when_shown, false},  {"sticky", App::PanelKeys::once_clicked, true},
    {"card", App::PanelKeys::once_clicked, true},     {"look", App::PanelKeys::never, false},
    {"notch", App::PanelKeys::once_clicked, false},
};

void present_now(App& app, const std::string& label) {
  if (!app.has_window(label)) return;
  (void)app.present_window(label);
  (void)app.emit_ordered("overlay-visible", {{"window", label}, {"visible", true}});
}

// 400 ms after the popover opened, what the window manager made of it.
void report_popover_later(App& app) {
  app.post_main_later(400, [&app] {
    auto r = app.window_report("popover");
    if (!r) return;
    dock::tray_log(fmt::format(
        "[popover] after show: visible={} unoccluded={} alpha={} key={} space={} behavior={} level={} "
        "frame=({},{} {}x{})",
        r->visible, r->unoccluded, r->opacity, r->focused, r->on_current_workspace,
        r->sticky ? "all-workspaces" : "one-workspace", r->above ? "above" : "normal", r->frame.x, r->frame.y,
        r->frame.width, r->frame.height));
  });
}

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

void convert_panels(App& app) {
  const bool composited = app.composited();
  for (const auto& k : kKinds) {
    if (!app.has_window(k.label)) continue;
    app.make_panel(k.label, k.keys);
    vlog::raw(fmt::format("[overlay] converted \"{}\" window to a non-activating panel", k.label));
    // The page draws its own frosted tint over the see-through window; only
    // a compositor lets what lies below show through it.
    if (k.frost && !composited)
      vlog::raw(fmt::format("[frost] {}: no window material (no compositor); the page's own tint still draws", k.label));
  }
}

void present_panel(App& app, std::string_view label) {
  on_main(app, [&app, label = std::string(label)] { present_now(app, label); });
}

void open_popover(App& app, std::optional<App::Point> target) {
  on_main(app, [&app, target] {
    if (!app.has_window("popover")) return;
    // The tray gives no icon rectangle here: without a target the popover
    // stands at the top right of the work area.
    std::optional<App::Point> at = target;
    if (!at)
      if (auto m = primary(app)) at = App::Point{m->workarea.x + m->workarea.width - 372, m->workarea.y + 30};
    if (at) (void)app.set_window_frame("popover", App::Rect{at->x, at->y, kPopoverWidth, kPopoverHeight});
    else (void)app.resize_window("popover", kPopoverWidth, kPopoverHeight);
    present_now(app, "popover");
    // A view shown after a long hidden spell can keep a stale layout: one
    // point taller and back makes it lay itself out and paint again.
    (void)app.resize_window("popover", kPopoverWidth, kPopoverHeight + 1);
    (void)app.resize_window("popover", kPopoverWidth, kPopoverHeight);
    app.redraw_window("popover");
    (void)app.emit("popover-opened");
    report_popover_later(app);
  });
}

void open_quick_ask(App& app) {
  on_main(app, [&app] {
    if (!app.has_window("quickask")) {
      vlog::raw("[quickask] no window -- did setup() fail to build it?");
      return;
    }
    if (app.window_visible("quickask")) {
      (void)app.hide_window("quickask");
      return;
    }
    if (auto m = app.window_monitor("quickask")) {
      const auto& f = m->frame;
      (void)app.move_window("quickask", f.x + (f.width - kQuickAskWidth) * 0.5, f.y + f.height * 0.16);
    }
    present_now(app, "quickask");
    (void)app.emit("quick-ask-opened");
  });
}

void place_sticky(App& app) {
  const auto m = primary(app);
  if (!m) return;
  const auto& f = m->frame;
  double x = f.x + f.width - kStickyWidth - 16, y = f.y + 48;
  if (auto spot = window_spots::spot("sticky")) {
    x = clamp_low_wins(spot->x, f.x, f.x + std::max(f.width - std::min(f.width, kStickyWidth), 0.0));
    y = clamp_low_wins(spot->y, f.y + 24, f.y + std::max(f.height - 60, 24.0));
  }
  (void)app.set_window_frame("sticky", App::Rect{x, y, kStickyWidth, kStickyHeight});
}

void resize_sticky(App& app, double height) {
  const auto m = primary(app);
  if (!m) return;
  const double h = clamp_low_wins(height, 140, std::min(m->frame.height - 120, 640.0));
  (void)app.resize_window("sticky", kStickyWidth, h);
}

void place_card(App& app, double height) { meeting_assist::place_card(app, height); }

void show_sticky(App& app, const sticky::StickyHelp& help) {
  if (!app.has_window("sticky")) {
    vlog::raw("[sticky] no \"sticky\" window exists -- did setup() fail to build it?");
    return;
  }
  nlohmann::json payload = sticky::to_json(help);
  vlog::raw(fmt::format("[sticky] shown: {} ({} {} as {}, {} known)", vlog::content(trimmed(help.headline)),
                        help.drafts.size(), help.drafts_label, help.list_kind, help.knows.size()));
  on_main(app, [&app, payload = std::move(payload)] {
    place_sticky(app);
    present_now(app, "sticky");
    (void)app.emit("sticky-help", payload);
  });
}

}  // namespace panels

namespace dock {

void show_main_window(shell::App& app) {
  panels::on_main(app, [&app] {
    if (!app.has_window("main")) return;
    (void)app.show_window("main");
  });
}

}  // namespace dock
