// The overlay and dictation key registrations and the global shortcut
// handler.
#include "app/hotkeys.h"

#include <mutex>

#include "app/overlay.h"
#include "app/panels.h"
#include "app/setup.h"
#include "app/shortcuts.h"
#include "core/log.h"
#include "core/text.h"
#include "meetings/assist.h"
#include "voice/modifier_chord.h"
#include "voice/dictate.h"

namespace shell {

namespace {

// One change of a registration at a time: each reads what is in force,
// lets go of it and grabs the new key.
std::mutex g_apply_mutex;
std::mutex g_overlay_mutex;
std::optional<std::string> g_overlay;  // absent: never set, read as "alt+a"

void set_overlay(std::string key) {
  std::lock_guard lock(g_overlay_mutex);
  g_overlay = std::move(key);
}

bool is(const std::string& shortcut, std::string_view text) { return same_shortcut(shortcut, text); }

}  // namespace

bool same_shortcut(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  auto pa = parse_shortcut(a);
  auto pb = parse_shortcut(b);
  return pa && pb && *pa == *pb;
}

std::string overlay_hotkey() {
  std::lock_guard lock(g_overlay_mutex);
  return g_overlay.value_or("alt+a");
}

Result<void> apply_overlay_hotkey(App& app, std::string_view text) {
  const std::string key = text::to_lower(text::trim(text));
  if (!key.empty() && !parse_shortcut(key)) return fail("{} is not a shortcut this app can read", key);
  std::lock_guard apply(g_apply_mutex);
  const std::string current = overlay_hotkey();
  if (same_shortcut(key, current)) return {};
  if (!current.empty()) (void)app.unregister_shortcut(current);
  if (key.empty()) {
    set_overlay("");
    vlog::raw("[hotkey] no key shortcut; the overlay opens by tap or from the sidebar");
    return {};
  }
  if (auto r = app.register_shortcut(key); !r) {
    if (!current.empty()) (void)app.register_shortcut(current);
    return fail("that combination is already in use by another app ({})", r.error());
  }
  set_overlay(key);
  vlog::info("hotkey", "overlay chord is now {}", key);
  return {};
}

Result<std::vector<std::string>> apply_dictation_key(App& app, const std::vector<std::string>& keys) {
  auto parsed = modifier_chord::parse_dictation_key(keys);
  if (!parsed) return fail(parsed.error());
  std::lock_guard apply(g_apply_mutex);
  const auto old = modifier_chord::custom_dictation_key();
  if (old) (void)app.unregister_shortcut(*old);
  if (parsed->kind == modifier_chord::DictationKey::Kind::Chord) {
    if (auto r = app.register_shortcut(parsed->chord); !r) {
      if (old) (void)app.register_shortcut(*old);
      return fail("Another app already uses that combination. Pick another.");
    }
  }
  modifier_chord::set_dictation_key(*parsed);
  if (parsed->kind == modifier_chord::DictationKey::Kind::Fn) return std::vector<std::string>{"fn"};
  return keys;
}

ShortcutHandler on_global_shortcut(App& app) {
  App* a = &app;
  return [a](const std::string& shortcut, bool pressed) {
    if (is(shortcut, "alt+j")) {
      if (pressed) (void)meeting_helper::toggle_quiet(*a);
      return;
    }
    if (auto custom = modifier_chord::custom_dictation_key(); custom && is(shortcut, *custom)) {
      modifier_chord::on_fn(*a, pressed, false);
      return;
    }
    if (is(shortcut, "alt+space") && !same_shortcut(overlay_hotkey(), "alt+space")) {
      if (!pressed) return;
      if (meeting_assist::LIVE.load()) meeting_assist::run_on_demand(*a, meeting_assist::AnswerKind::help_now());
      else toggle_quick_ask(*a);
      return;
    }
    if (pressed) overlay::ptt_pressed(*a);
    else overlay::ptt_released(*a, overlay::kMeasure);
  };
}

void toggle_quick_ask(App& app) { panels::open_quick_ask(app); }

void start_chord_watch(App& app) {
  modifier_chord::set_hooks({
      .fn_held = [](App& a) { return dictate::on_fn_held(a); },
      .fn_released = [](App& a) { dictate::on_fn_released(a); },
      .dictation_key = [](App& a) { dictate::on_dictation_key(a); },
      // The watcher's own thread: the overlay's steps run on the main one.
      .ptt_pressed = [](App& a) { (void)a.post_main([&a] { overlay::ptt_pressed(a); }); },
      .ptt_released = [](App& a) { (void)a.post_main([&a] { overlay::chord_released(a); }); },
      .ptt_tapped = [](App& a) { (void)a.post_main([&a] { overlay::ptt_tapped(a); }); },
  });
  if (!app.headless()) modifier_chord::watch(app);
}

}  // namespace shell
