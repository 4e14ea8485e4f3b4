// Photographing the circled area: the app under it, the windows Nimbo
// never reads, and a picture of the rectangle kept in memory only.
#include <unistd.h>

#include <cmath>
#include <future>

#include "capture/screen_look.h"
#include "core/app.h"
#include "core/log.h"
#include "look/look.h"
#include "platform/image.h"

namespace look {
namespace {

using Op = shell::App::OverlayOp;

std::mutex g_shooter_mutex;
std::function<Result<Shot>(double, double, double, double)> g_shooter;

constexpr std::string_view kCantSee = "Nimbo couldn't see that area. Try again.";
constexpr std::string_view kNoX11 = "Nimbo can't see the screen in this session: look mode needs X11.";

// The rectangle from the screen itself, scaled to pixels by the monitor's
// factor, shrunk to 1600 on its longer side at JPEG quality 75.
Result<Shot> x11_shot(double x, double y, double w, double h, int scale) {
  const auto px = [scale](double v) { return static_cast<int>(std::lround(v * scale)); };
  auto rgb = TRY(x11::screen_picture(px(x), px(y), px(w), px(h)));
  auto jpeg = TRY(image::jpeg_scaled(rgb, 1600, 75));
  Shot s;
  if (auto back = image::decode(jpeg)) {
    s.width = static_cast<uint32_t>(back->width);
    s.height = static_cast<uint32_t>(back->height);
  }
  s.jpeg = std::move(jpeg);
  return s;
}

// Runs `op` on the look window on the main thread and waits (a little)
// until it ran, so the shot never shows our own drawing.
void overlay_and_wait(shell::App& app, Op op) {
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  if (!app.post_main([&app, op, done] {
        if (app.has_window("look")) app.overlay("look", op);
        done->set_value();
      }))
    return;
  f.wait_for(std::chrono::seconds(2));
}

}  // namespace

void set_shooter_for_tests(std::function<Result<Shot>(double, double, double, double)> shooter) {
  std::lock_guard l(g_shooter_mutex);
  g_shooter = std::move(shooter);
}

int32_t front_app_pid() {
  auto d = screen_look::desk();
  if (!d || !d->windows) return 0;
  return d->windows->active_pid().value_or(0);
}

// What the user must see goes to the page as a "look-mode" error; the
// caller gets the short reason.
Result<std::string> capture_area(shell::App& app, double x, double y, double w, double h) {
  auto error = [&](std::string_view reason, std::string_view sentence) -> Result<std::string> {
    (void)app.emit_ordered("look-mode", ordered_json{{"mode", "error"}, {"text", sentence}});
    return fail("{}", reason);
  };
  if (w < 16 || h < 16) return fail("too small");
  std::function<Result<Shot>(double, double, double, double)> shooter;
  {
    std::lock_guard l(g_shooter_mutex);
    shooter = g_shooter;
  }
  if (!shooter && !x11::display_reachable()) return error("no screen recording", kNoX11);
  // The app is the owner of the first window under the centre, front to
  // back, whose owner is known (X11 knows no owner for a window whose
  // process it cannot name). Every window passed on the way is checked too:
  // the picture shows the front one, whoever owns it.
  const double cx = x + w / 2, cy = y + h / 2;
  std::string name = "the screen";
  for (const auto& win : screen_look::list_windows(true)) {
    if (win.width <= 0 || !(win.x <= cx && cx <= win.x + win.width && win.y <= cy && cy <= win.y + win.height))
      continue;
    if (auto refusal = screen_look::sensitive_window_reason(win)) return error("never read", *refusal);
    if (win.owner_name.empty()) continue;
    name = win.owner_name;
    break;
  }
  const int32_t pid = front_app_pid();
  (void)app.emit_ordered("look-mode", ordered_json{{"mode", "picturing"}});
  // The overlay is withdrawn while the picture is taken; the wait lets the
  // windows below it paint again first.
  const bool shown = app.window_visible("look");
  if (shown) overlay_and_wait(app, Op::hide);
  pause_ms(160);
  Result<Shot> shot = shooter ? shooter(x, y, w, h) : x11_shot(x, y, w, h, std::max(1, app.main_screen().scale));
  if (shown) app.post_main([&app] {
    if (app.has_window("look")) app.overlay("look", Op::show);
  });
  std::string reason;
  if (!shot) reason = "the picture could not be taken";
  else if (shot->jpeg.size() < 1000 || shot->width == 0 || shot->height == 0) reason = "the picture came out empty";
  if (!reason.empty()) {
    vlog::info("look", "picture failed: {}", reason);
    return error(reason, kCantSee);
  }
  vlog::info("look", "circled {:.0f}x{:.0f} in {} ({} KB, {}x{})", w, h, name, shot->jpeg.size() / 1024, shot->width,
             shot->height);
  CircledArea area{shot->jpeg, name, mono_ns(), x, y, w, h, shot->width, shot->height, pid};
  state().circled_area.set(std::move(area));
  follow_app(app);
  state().circling.store(false, std::memory_order_release);
  (void)app.emit_ordered("look-mode",
                         ordered_json{{"mode", "listening"}, {"region", {{"x", x}, {"y", y}, {"w", w}, {"h", h}}}});
  return name;
}

}  // namespace look
