// Window and panel commands of the pages: the onboarding shape of the main
// window, panel sizes, hiding, dragging and remembered spots.
#include "commands/panel_commands.h"

#include <cmath>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "commands/shell_hooks.h"
#include "capture/window_spots.h"
#include "core/log.h"
#include "meetings/card_window.h"
#include "meetings/notch_island.h"
#include "storage/storage.h"

namespace commands {

namespace {

using StoragePtr = std::shared_ptr<storage::Storage>;

bool draggable(std::string_view label) { return label == "overlay" || label == "sticky" || label == "card"; }

// The main window's place and size from before the onboarding shape.
std::mutex g_saved_mutex;
std::optional<shell::App::Rect> g_saved;

bool set_onboarding_window(shell::App& app, bool active) {
  if (!app.has_window("main")) return false;
  if (!active) {
    std::optional<shell::App::Rect> saved;
    {
      std::lock_guard lock(g_saved_mutex);
      saved = std::exchange(g_saved, std::nullopt);
    }
    if (!saved) return false;
    app.set_window_resizable("main", true, 900, 600);
    (void)app.set_window_frame(
        "main", shell::App::Rect{saved->x, saved->y, std::max(saved->width, 900.0), std::max(saved->height, 600.0)});
    return true;
  }
  if (auto shape = app.window_shape("main"); shape && (shape->maximized || shape->fullscreen)) return false;
  const double scale = app.window_scale("main").value_or(1.0);
  const auto outer = app.window_outer_frame("main");
  const auto inner = app.window_frame("main");
  if (!outer || !inner) return false;
  std::lock_guard lock(g_saved_mutex);
  // Entering twice keeps the first geometry.
  if (!g_saved) g_saved = shell::App::Rect{outer->x / scale, outer->y / scale, inner->width, inner->height};
  app.set_window_resizable("main", false, 820, 560);
  (void)app.resize_window("main", 820, 560);
  if (auto m = app.window_monitor("main"))
    (void)app.move_window("main", m->frame.x + (m->frame.width - 820) / 2, m->frame.y + (m->frame.height - 560) / 2);
  return true;
}

void remember_window_spot(shell::App& app, const std::string& label, const storage::Storage& store) {
  if (!draggable(label)) return;
  const double scale = app.window_scale(label).value_or(1.0);
  const auto outer = app.window_outer_frame(label);
  if (!outer) return;
  const double x = outer->x / scale;
  double y = outer->y / scale;
  // The card is anchored at its bottom edge.
  if (label == "card") y += outer->height / scale;
  window_spots::remember(store, label, {x, y});
  vlog::raw(fmt::format("[spot] {} left at {},{}", label, std::lround(x), std::lround(y)));
  if (label == "overlay") (void)app.emit("overlay-moved", true);
}

void reset_window_spot(shell::App& app, const std::string& label, const storage::Storage& store) {
  window_spots::forget(store, label);
  if (label == "sticky") {
    shell_hooks().place_sticky(app);
  } else if (label == "overlay") {
    notch::place_overlay(app);
    (void)app.emit("overlay-moved", false);
  } else if (label == "card") {
    const double scale = app.window_scale(label).value_or(1.0);
    const auto outer = app.window_outer_frame(label);
    shell_hooks().place_card(app, outer ? outer->height / scale : 260.0);
  }
}

}  // namespace

void agent_start_body(shell::App* app) {
  // The notch island shows the conversation where it is laid out.
  const std::string mode = notch::layout().mode;
  if (mode == "notch" || mode == "floating") return;
  shell_hooks().present_overlay(*app);
}

void register_panel_commands(Registry& r) {
  r.add(
      "set_onboarding_window", Exec::main, [](shell::App* app, bool active) { return set_onboarding_window(*app, active); },
      app_param(), arg<bool>("active"));
  r.add(
      "resize_card", Exec::main, [](shell::App* app, double height) { meeting_assist::resize_card(*app, height); },
      app_param(), arg<double>("height"));
  r.add(
      "resize_sticky", Exec::main,
      [](shell::App* app, std::string window, double height) {
        if (window == "sticky") shell_hooks().resize_sticky(*app, height);
      },
      app_param(), window_param(), arg<double>("height"));
  for (const char* label : {"popover", "sticky"})
    r.add(
        fmt::format("hide_{}", label), Exec::main,
        [label](shell::App* app) {
          if (app->has_window(label)) (void)app->hide_window(label);
        },
        app_param());
  r.add(
      "show_main_window", Exec::main, [](shell::App* app) { shell_hooks().show_main_window(*app); }, app_param());
  r.add(
      "start_window_drag", Exec::main,
      [](shell::App* app, std::string window) {
        if (draggable(window)) app->begin_window_drag(window);
      },
      app_param(), window_param());
  r.add(
      "remember_window_spot", Exec::main,
      [](shell::App* app, std::string window, StoragePtr db) { remember_window_spot(*app, window, *db); },
      app_param(), window_param(), state_param<storage::Storage>("storage"));
  r.add(
      "reset_window_spot", Exec::main,
      [](shell::App* app, std::string window, StoragePtr db) { reset_window_spot(*app, window, *db); },
      app_param(), window_param(), state_param<storage::Storage>("storage"));
  r.add(
      "window_moved", Exec::main, [](std::string label) { return window_spots::spot(label).has_value(); },
      arg<std::string>("label"));
}

}  // namespace commands
