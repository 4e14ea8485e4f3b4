// The overlay and dictation key registrations, which keys the program
// holds, and the global shortcut handler.
#include "app/hotkeys.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "app/overlay.h"
#include "app/panels.h"
#include "app/setup.h"
#include "app/setup_services.h"
#include "app/shortcuts.h"
#include "core/fatal.h"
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

// What each use holds, for key_states; changed under g_apply_mutex.
std::mutex g_states_mutex;
std::vector<KeyState> g_states;
// Set once setup asked for quick ask: from then on it follows the overlay
// off and on Alt+Space.
bool g_quick_ask_wanted = false;
// The key quick ask holds while another program holds Alt+Space (a window
// manager's menu key); empty otherwise. Read by the shortcut handler.
std::string g_quick_ask_spare;
// Tried in this order; none is a key the program gives anything else.
constexpr const char* kQuickAskSpares[] = {"ctrl+alt+space", "super+space", "alt+shift+space"};
constexpr const char* kUses[] = {"overlay", "quick ask", "helper", "dictation"};

void set_state(KeyState state) {
  std::lock_guard lock(g_states_mutex);
  std::erase_if(g_states, [&](const KeyState& k) { return k.use == state.use; });
  g_states.push_back(std::move(state));
}

void drop_state(std::string_view use) {
  std::lock_guard lock(g_states_mutex);
  std::erase_if(g_states, [&](const KeyState& k) { return k.use == use; });
}

std::optional<KeyState> state_of(std::string_view use) {
  std::lock_guard lock(g_states_mutex);
  for (const auto& k : g_states)
    if (k.use == use) return k;
  return std::nullopt;
}

std::string in_use_text(const std::string& error) {
  return fmt::format("that combination is already in use by another app ({})", error);
}

// "alt+space" as the keyboard shows it: "Alt+Space".
std::string key_name(std::string_view shortcut) {
  std::string out(shortcut);
  bool start = true;
  for (char& c : out) {
    if (start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    start = c == '+';
  }
  return out;
}

// What the user is told about a key another program holds: one sentence
// that names the key and what it does not do now.
std::string taken_sentence(std::string_view use, std::string_view shortcut) {
  const std::string key = key_name(shortcut);
  if (use == "overlay")
    return fmt::format("Another app already uses {}, so it can't start a talk with Nimbo; pick another combination in "
                       "Settings \u203a Voice.", key);
  if (use == "quick ask")
    return fmt::format("Another app already uses {}, so it can't open quick ask until that app lets go of it.", key);
  if (use == "helper") return fmt::format("Another app already uses {}, so it can't quiet the call helper.", key);
  return fmt::format("Another app already uses {}.", key);
}

std::string quick_ask_spare() {
  std::lock_guard lock(g_states_mutex);
  return g_quick_ask_spare;
}

void set_quick_ask_spare(std::string key) {
  std::lock_guard lock(g_states_mutex);
  g_quick_ask_spare = std::move(key);
}

// The first spare key no one holds, now registered for quick ask; empty
// when every one is held or given to something else.
std::string grab_spare(App& app) {
  const auto custom = modifier_chord::custom_dictation_key();
  for (const char* key : kQuickAskSpares) {
    if (same_shortcut(overlay_hotkey(), key) || (custom && same_shortcut(*custom, key))) continue;
    if (app.register_shortcut(key)) return key;
  }
  return {};
}

// Lets go of quick ask's spare key: the user gave it to something else, or
// quick ask gave way to the overlay.
void release_spare(App& app) {
  if (auto spare = quick_ask_spare(); !spare.empty()) {
    (void)app.unregister_shortcut(spare);
    set_quick_ask_spare({});
  }
}

// Quick ask's Alt+Space; the log line says whether it was had. While
// another program holds it, quick ask opens on the next free key instead,
// and lets go of that one once Alt+Space is had.
void grab_quick_ask(App& app) {
  if (auto r = app.register_shortcut("alt+space")) {
    switches::quick_ask_owns_space = true;
    set_state({"quick ask", "alt+space", true, {}});
    vlog::raw("[hotkey] quick ask is on Alt+Space");
    release_spare(app);
  } else {
    switches::quick_ask_owns_space = false;
    vlog::raw(fmt::format("[hotkey] quick ask could not take Alt+Space ({}) -- another app holds it", r.error()));
    std::string spare = quick_ask_spare();
    if (spare.empty()) {
      spare = grab_spare(app);
      set_quick_ask_spare(spare);
      if (!spare.empty()) vlog::raw(fmt::format("[hotkey] quick ask is on {} meanwhile", key_name(spare)));
    }
    set_state({"quick ask", "alt+space", false,
               spare.empty() ? taken_sentence("quick ask", "alt+space")
                             : fmt::format("Another app already uses Alt+Space, so quick ask opens with {} until that "
                                           "app lets go of it.",
                                           key_name(spare))});
  }
}

// After the user changed a key: quick ask follows the overlay off or onto
// Alt+Space, and each key another program held is tried again (it may have
// let go since). Under g_apply_mutex.
void retry_keys(App& app) {
  if (g_quick_ask_wanted) {
    if (same_shortcut(overlay_hotkey(), "alt+space")) {
      // The overlay's registration holds the key now; nothing to let go.
      switches::quick_ask_owns_space = false;
      release_spare(app);
      drop_state("quick ask");
    } else if (auto q = state_of("quick ask"); !q || !q->taken) {
      grab_quick_ask(app);
    }
  }
  for (const char* use : {"overlay", "helper"}) {
    auto k = state_of(use);
    if (!k || k->taken) continue;
    if (auto r = app.register_shortcut(k->shortcut)) {
      vlog::info("hotkey", "{} is on {} now", use, k->shortcut);
      set_state({use, k->shortcut, true, {}});
    } else {
      vlog::info("hotkey", "{} still cannot take {}: {}", use, k->shortcut, r.error());
      set_state({use, k->shortcut, false, taken_sentence(use, k->shortcut)});
    }
  }
}

}  // namespace

std::vector<KeyState> key_states(const App& app) {
  if (app.headless()) return {};
  std::lock_guard lock(g_states_mutex);
  std::vector<KeyState> out;
  for (const char* use : kUses)
    for (const auto& k : g_states)
      if (k.use == use) out.push_back(k);
  return out;
}

void take_fixed_keys(App& app) {
  std::lock_guard apply(g_apply_mutex);
  for (const auto& [use, key] : {std::pair{"overlay", "alt+a"}, std::pair{"helper", "alt+j"}}) {
    if (!parse_shortcut(key)) vfatal::fatal("the overlay and helper hotkeys are valid shortcut strings");
    if (auto r = app.register_shortcut(key)) {
      set_state({use, key, true, {}});
    } else {
      vlog::info("shortcuts", "{} -- not grabbed", r.error());
      set_state({use, key, false, taken_sentence(use, key)});
    }
  }
}

void take_quick_ask_key(App& app) {
  // Without a display no key can be had, and no other app is to blame.
  if (app.headless()) return;
  std::lock_guard apply(g_apply_mutex);
  g_quick_ask_wanted = true;
  if (same_shortcut(overlay_hotkey(), "alt+space")) return;
  grab_quick_ask(app);
}

void retake_free_keys(App& app) {
  if (app.headless()) return;
  std::lock_guard apply(g_apply_mutex);
  retry_keys(app);
}

std::vector<std::string> taken_key_sentences(const App& app) {
  std::vector<std::string> out;
  for (const auto& k : key_states(app))
    if (!k.taken && !k.problem.empty()) out.push_back(k.problem);
  return out;
}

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
  if (same_shortcut(key, quick_ask_spare())) release_spare(app);
  if (key.empty()) {
    set_overlay("");
    drop_state("overlay");
    vlog::raw("[hotkey] no key shortcut; the overlay opens by tap or from the sidebar");
    retry_keys(app);
    return {};
  }
  if (auto r = app.register_shortcut(key); !r) {
    if (!current.empty()) (void)app.register_shortcut(current);
    return fail(in_use_text(r.error()));
  }
  set_overlay(key);
  set_state({"overlay", key, true, {}});
  vlog::info("hotkey", "overlay chord is now {}", key);
  retry_keys(app);
  return {};
}

Result<std::vector<std::string>> apply_dictation_key(App& app, const std::vector<std::string>& keys) {
  auto parsed = modifier_chord::parse_dictation_key(keys);
  if (!parsed) return fail(parsed.error());
  std::lock_guard apply(g_apply_mutex);
  const auto old = modifier_chord::custom_dictation_key();
  const bool chord = parsed->kind == modifier_chord::DictationKey::Kind::Chord;
  const bool changed = !same_shortcut(old.value_or(""), chord ? parsed->chord : "");
  if (old) (void)app.unregister_shortcut(*old);
  if (chord && same_shortcut(parsed->chord, quick_ask_spare())) release_spare(app);
  if (chord) {
    if (auto r = app.register_shortcut(parsed->chord); !r) {
      if (old) (void)app.register_shortcut(*old);
      return fail("Another app already uses that combination. Pick another.");
    }
    set_state({"dictation", parsed->chord, true, {}});
  } else {
    drop_state("dictation");
  }
  modifier_chord::set_dictation_key(*parsed);
  if (changed) retry_keys(app);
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
    const std::string spare = quick_ask_spare();
    if ((is(shortcut, "alt+space") && !same_shortcut(overlay_hotkey(), "alt+space")) ||
        (!spare.empty() && is(shortcut, spare))) {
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
