// The look window as a click-through overlay: showing, hiding and following
// the circled app, pointer sampling while circling, the pointer watch over
// the card, and what the page reports (card rectangle, scene snapshot).
#include <X11/Xlib.h>

#include <thread>

#include <fmt/format.h>

#include "core/app.h"
#include "core/log.h"
#include "look/look.h"
#include "platform/x11.h"

namespace look {
namespace {

using Op = shell::App::OverlayOp;

std::mutex g_pointer_mutex;
std::function<std::optional<std::pair<double, double>>()> g_pointer;

// XQueryPointer on a connection of our own; X11 points already start at
// the top left, so only the monitor scale is applied.
std::optional<std::pair<double, double>> x11_pointer() {
  static std::mutex m;
  static Display* d = nullptr;
  std::lock_guard l(m);
  if (!d) {
    XInitThreads();
    d = XOpenDisplay(nullptr);
    if (!d) return std::nullopt;
  }
  Window root_ret = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
  return std::pair<double, double>(rx, ry);
}

int g_scale = 1;

}  // namespace

void set_pointer_source(std::function<std::optional<std::pair<double, double>>()> source) {
  std::lock_guard l(g_pointer_mutex);
  g_pointer = std::move(source);
}

std::pair<double, double> pointer() {
  std::function<std::optional<std::pair<double, double>>()> src;
  {
    std::lock_guard l(g_pointer_mutex);
    src = g_pointer;
  }
  auto p = src ? src() : x11_pointer();
  if (!p) return {0, 0};
  const int scale = std::max(1, g_scale);
  return {p->first / scale, p->second / scale};
}

namespace {
// Without a compositor the full-screen look window would map opaque black
// over the whole desktop: it is then drawn only where the board is, and
// nowhere before the page reports one. Main thread.
void draw_only_the_board(shell::App& app) {
  if (app.composited() || !app.has_window("look")) return;
  const CardRect r = state().card_rect.get();
  app.set_drawn_area("look", r.has ? shell::App::Rect{r.x, r.y, r.w, r.h} : shell::App::Rect{0, 0, 0, 0});
}
}  // namespace

void prepare_overlay(shell::App& app) {
  if (!app.has_window("look")) return;
  if (app.on_main_thread()) {
    const auto screen = app.main_screen();
    if (screen.width > 0 && screen.height > 0) {
      state().screen_width.set(screen.width);
      state().screen_height.set(screen.height);
      g_scale = std::max(1, screen.scale);
    }
  }
  app.overlay("look", Op::make);
  app.overlay("look", Op::through);
  draw_only_the_board(app);
}

void show_overlay(shell::App& app) {
  app.post_main([&app] {
    auto& s = state();
    if (!app.has_window("look")) return;
    if (s.circling.load(std::memory_order_acquire) || !s.drawing_hidden.load(std::memory_order_acquire)) {
      prepare_overlay(app);
      app.overlay("look", Op::show);
    }
  });
}

void set_clickable(shell::App& app, bool clickable) {
  app.post_main([&app, clickable] {
    if (app.has_window("look")) app.overlay("look", clickable ? Op::clickable : Op::through);
  });
}

void follow_cursor(shell::App& app) {
  spawn([&app] {
    auto& s = state();
    std::optional<std::pair<double, double>> last;
    while (s.circling.load(std::memory_order_acquire)) {
      const auto p = pointer();
      if (!last || std::abs(p.first - last->first) + std::abs(p.second - last->second) >= 2.0) {
        s.path.with([&](auto& v) { v.push_back(p); });
        last = p;
        (void)app.emit_ordered("look-path", ordered_json{{"x", p.first}, {"y", p.second}});
      }
      pause_ms(16);
    }
  });
}

void follow_app(shell::App& app) {
  auto& s = state();
  if (s.following_app.exchange(true, std::memory_order_acq_rel)) return;
  spawn([&app] {
    auto& s = state();
    const int32_t own = static_cast<int32_t>(::getpid());
    bool last_hidden = s.drawing_hidden.load(std::memory_order_acquire);
    while (s.active.load(std::memory_order_acquire)) {
      const auto area = s.circled_area.get();
      const int32_t circled = area ? area->app_pid : 0;
      const int32_t front = front_app_pid();
      if (front != own && circled > 0 && front > 0 && !s.circling.load(std::memory_order_acquire)) {
        const bool other = front != circled;
        if (other != last_hidden) {
          last_hidden = other;
          s.drawing_hidden.store(other, std::memory_order_release);
          vlog::info("look", "{}", other ? "another app in front: drawing hidden" : "back to the circled app: drawing shown");
          app.post_main([&app, other] {
            if (app.has_window("look")) app.overlay("look", other ? Op::hide : Op::show);
          });
        }
      }
      pause_ms(250);
    }
    s.following_app.store(false, std::memory_order_release);
  });
}

void start_pointer_watch(shell::App& app) {
  auto& s = state();
  if (s.watching.exchange(true, std::memory_order_acq_rel)) return;
  spawn([&app] {
    auto& s = state();
    for (;;) {
      if (!s.active.load(std::memory_order_acquire) || s.circling.load(std::memory_order_acquire)) break;
      const CardRect r = s.card_rect.get();
      bool over = false;
      if (r.has) {
        const auto [px, py] = pointer();
        over = r.x <= px && px <= r.x + r.w && r.y <= py && py <= r.y + r.h;
      }
      const bool was = s.pointer_over.exchange(over, std::memory_order_acq_rel);
      if (was != over && (r.has || was)) {
        vlog::info("look", "pointer {} the board", over ? "over" : "off");
        set_clickable(app, over);
      }
      pause_ms(80);
    }
    s.watching.store(false, std::memory_order_release);
  });
}

void card_rect(shell::App& app, double x, double y, double w, double h) {
  auto& s = state();
  // One hold for the look and the store: two reports racing print the
  // "board at" line once.
  const bool had =
      s.card_rect.with([&](CardRect& r) { return std::exchange(r, CardRect{w > 0 && h > 0, x, y, w, h}).has; });
  app.post_main([&app] { draw_only_the_board(app); });
  if (!had)
    vlog::info("look", "board at {:.0f},{:.0f} {:.0f}x{:.0f} (active {}, circling {}, watching {})", x, y, w, h,
               s.active.load(), s.circling.load(), s.watching.load());
  start_pointer_watch(app);
}

void scene_snapshot(std::string_view data, std::string_view code) {
  const size_t comma = data.find(',');
  const std::string_view b64 = comma == std::string_view::npos ? data : data.substr(comma + 1);
  auto bytes = base64::decode(b64);
  if (!bytes) return;
  state().scene_snapshot.set(SceneSnapshot{std::move(*bytes), std::string(code)});
}

void scene_status(bool ok, std::string_view why) {
  vlog::raw(fmt::format("[look] scene {}{}", ok ? "drawn" : "failed: ", why));
  state().scene_status.store(ok ? kSceneDrawn : kSceneFailed, std::memory_order_release);
}

void close_from_board(shell::App& app) {
  vlog::raw("[look] closed from the board");
  set_mode(app);
}

}  // namespace look
