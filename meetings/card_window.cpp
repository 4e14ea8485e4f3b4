// The helper card's window, its help-now key, opacity and share protection.
#include "meetings/card_window.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "capture/window_spots.h"
#include "core/log.h"
#include "core/meeting_log.h"
#include "storage/storage.h"

namespace meeting_assist {

namespace {

constexpr double kCardWidth = 420;
constexpr double kCardHeight = 260;
const char* const kHelpKey = "alt+space";

std::mutex g_hooks_mutex;
KeyHooks g_hooks;

KeyHooks hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

// Where a bound below the range's lower end would leave no range (a tiny
// screen), the lower end wins.
double clamp_low_wins(double v, double low, double high) { return std::max(low, std::min(v, high)); }

}  // namespace

void place_card(shell::App& app, double wanted_height) {
  auto monitors = app.monitors();
  if (monitors.empty()) return;
  const auto& m = monitors.front().frame;
  const double height = clamp_low_wins(wanted_height, 120, std::min(m.height - 160, 760.0));
  double x = m.x + m.width - kCardWidth - 36;
  double y = m.y + m.height - 96 - height;
  // A remembered spot holds the card's left and bottom edges, so a card
  // that grows keeps its bottom where the user left it.
  if (auto spot = window_spots::spot("card")) {
    x = clamp_low_wins(spot->x, m.x, m.x + m.width - kCardWidth);
    const double bottom = clamp_low_wins(spot->y, m.y + height + 24, m.y + m.height);
    y = bottom - height;
  }
  (void)app.set_window_frame("card", shell::App::Rect{x, y, kCardWidth, height});
}

void resize_card(shell::App& app, double height) {
  (void)app.post_main([&app, height] {
    if (app.has_window("card")) place_card(app, height);
  });
}

void emit_card_payload(shell::App& app, const nlohmann::ordered_json& card) {
  (void)app.post_main([&app] {
    if (!app.has_window("card")) return;
    if (!app.window_visible("card")) place_card(app, kCardHeight);
    // Shown above the user's app without the focus; a click gives it keys.
    if (auto shown = app.present_window("card"); !shown) (void)app.show_window("card");
  });
  (void)app.emit_ordered("helper-card", card);
}

void hide_card(shell::App& app) {
  (void)app.post_main([&app] {
    if (app.has_window("card")) (void)app.hide_window("card");
  });
}

void set_key_hooks(KeyHooks h) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks = std::move(h);
}

void claim_help_key(shell::App& app, bool claim) {
  const KeyHooks h = hooks();
  // Quick ask's handler already routes Option-Space to help-now while live
  // assist runs.
  if (h.quick_ask_holds_space && h.quick_ask_holds_space()) return;
  if (!claim) {
    (void)app.unregister_shortcut(kHelpKey);
    return;
  }
  if (h.overlay_holds_space && h.overlay_holds_space()) {
    meeting_transcribe::log_meeting("assist: Alt+Space is the overlay's chord here -- help-now has no key this call");
    return;
  }
  if (auto r = app.register_shortcut(kHelpKey); !r)
    meeting_transcribe::log_meeting(fmt::format("assist: could not claim Alt+Space ({}) -- another app holds it", r.error()));
}

unsigned card_opacity(const storage::Storage& store) {
  const int64_t value = storage::parse_setting_int(store.get_string_setting("helper_card_opacity").value_or("100")).value_or(100);
  return static_cast<unsigned>(std::clamp<int64_t>(value, 40, 100));
}

void apply_share_protection(shell::App& app) {
  // An X11 desktop has no way to keep a window out of screen capture, so
  // no window is ever reported protected.
  for (const char* label : {"card", "notch"})
    if (app.has_window(label))
      vlog::raw(fmt::format("[assist] could not set share protection on {}: not available on this desktop", label));
}

}  // namespace meeting_assist
