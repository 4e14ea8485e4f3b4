// The dictation key and Super+Alt chord state machines, the dictation key
// parser and shortcuts.log.
#include "voice/modifier_chord.h"

#include <unistd.h>

#include <bit>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/app.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/voice_overlay_state.h"
#include "voice/conversation_slot.h"

namespace modifier_chord {

std::atomic<bool> chord_on{true};
std::atomic<bool> tap_asks{true};

namespace {

// The dictation key's state; every piece is its own atomic so the grab
// thread and the watcher thread may both drive it.
std::atomic<int> g_kind{0};
std::atomic<uint32_t> g_mask{0};
std::atomic<bool> g_down{false};
std::atomic<bool> g_with_other{false};
std::atomic<bool> g_dictating{false};
std::atomic<uint64_t> g_press{0};
std::atomic<int64_t> g_down_at{0};
std::atomic<int> g_fn_mode{static_cast<int>(FnMode::Hold)};
std::mutex g_chord_text_mutex;
std::string g_chord_text;

// The Super+Alt chord.
std::atomic<bool> c_armed{false};
std::atomic<bool> c_key_pressed{false};
std::atomic<bool> c_asking{false};
std::atomic<uint64_t> c_generation{0};
std::atomic<int64_t> c_down_at{0};

std::atomic<bool> g_no_fn_key{false};
std::once_flag g_no_fn_said;

void say_no_fn_key_once() {
  if (!g_no_fn_key.load() || g_kind.load() != static_cast<int>(DictationKey::Kind::Fn)) return;
  std::call_once(g_no_fn_said, [] { vlog::raw("[hotkey] this keyboard sends no fn key -- choose a dictation key in Settings"); });
}

std::mutex g_hooks_mutex;
Hooks g_hooks;
std::mutex g_timing_mutex;
Timing g_timing;

Hooks hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

int64_t now_ms() {
  std::function<int64_t()> f;
  {
    std::lock_guard lock(g_timing_mutex);
    f = g_timing.now_ms;
  }
  if (f) return f();
  return vclock::get().mono_ns() / 1'000'000;
}

void after(int64_t delay_ms, std::function<void()> fire) {
  std::function<void(int64_t, std::function<void()>)> f;
  {
    std::lock_guard lock(g_timing_mutex);
    f = g_timing.after;
  }
  if (f) return f(delay_ms, std::move(fire));
  try {
    std::thread([delay_ms, fire = std::move(fire)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      fire();
    }).detach();
  } catch (const std::system_error& e) {
    // Without the timer the hold never starts; the release still works.
    vlog::info("chord", "could not start a key timer: {}", e.what());
  }
}

std::string bits_form(uint32_t bits) { return fmt::format("modifiers({})", bits); }

int64_t held_since(int64_t at) {
  int64_t held = now_ms() - at;
  return held < 0 ? 0 : held;
}

// The hold timer's work on the main thread: the same three conditions again.
void fn_held(shell::App& app, uint64_t press) {
  if (g_press.load() != press || !g_down.load() || g_with_other.load()) return;
  log("[chord] fn held -- dictation");
  auto h = hooks();
  g_dictating = h.fn_held ? h.fn_held(app) : false;
}

void start_asking(shell::App& app, uint64_t generation) {
  if (c_generation.load() != generation || !c_armed.load() || c_key_pressed.load()) return;
  if (c_asking.exchange(true)) return;
  log("[chord] Super+Alt held -- asking (listening and circling until let go)");
  // As a press of the push-to-talk key: a closer waiting on an earlier
  // question carries the old generation and so leaves this one open.
  overlay::TAP_GENERATION.fetch_add(1);
  if (!overlay::OVERLAY_OPEN.load() && !agent::conversation_active()) overlay::HANDS_FREE.store(false);
  if (auto h = hooks(); h.ptt_pressed) h.ptt_pressed(app);
}

void ptt_released(shell::App& app) {
  if (auto h = hooks(); h.ptt_released) h.ptt_released(app);
}

}  // namespace

std::string debug_form(const DictationKey& key) {
  switch (key.kind) {
    case DictationKey::Kind::Fn: return "Fn";
    case DictationKey::Kind::Mods: return fmt::format("Mods({})", key.mods);
    case DictationKey::Kind::Chord: return fmt::format("Chord(\"{}\")", key.chord);
  }
  return "Fn";
}

Result<DictationKey> parse_dictation_key(const std::vector<std::string>& keys) {
  if (keys.empty() || (keys.size() == 1 && keys[0] == "fn")) return DictationKey{};
  uint32_t mods = 0;
  std::vector<std::string> words;
  std::optional<std::string> key;
  for (const auto& name : keys) {
    if (name == "⌃") mods |= kControl, words.push_back("control");
    else if (name == "⌥") mods |= kAlt, words.push_back("alt");
    else if (name == "⇧") mods |= kShift, words.push_back("shift");
    else if (name == "⌘") mods |= kSuper, words.push_back("super");
    else {
      if (key) return fail("Use one key with the modifiers, not two.");
      auto is_alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
      bool fkey = false;
      if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
        bool digits = name[1] != '0';
        for (size_t i = 1; i < name.size(); ++i) digits = digits && name[i] >= '0' && name[i] <= '9';
        fkey = digits && std::stoi(name.substr(1)) <= 20;
      }
      if (name.size() == 1 && is_alnum(name[0])) key = std::string(1, static_cast<char>(std::tolower(name[0])));
      else if (name == "Space") key = "space";
      else if (fkey) key = std::string("f").append(name, 1);
      else return fail("{} cannot be used. Pick a letter, a number, Space or an F key.", name);
    }
  }
  if (!key) {
    if (mods == kPair) return fail("Super+Alt already asks Nimbo. Pick another.");
    if (std::popcount(mods) < 2) return fail("One modifier on its own is used everywhere. Press two together, or add a letter.");
    return DictationKey{DictationKey::Kind::Mods, mods, {}};
  }
  if (mods == 0) return fail("A key on its own would type. Hold Ctrl, Alt or Super with it.");
  std::string text;
  for (const auto& w : words) text += w + "+";
  return DictationKey{DictationKey::Kind::Chord, 0, text + *key};
}

void set_dictation_key(const DictationKey& key) {
  g_down = false;
  g_dictating = false;
  {
    std::lock_guard lock(g_chord_text_mutex);
    g_chord_text = key.kind == DictationKey::Kind::Chord ? key.chord : std::string();
  }
  g_mask = key.kind == DictationKey::Kind::Mods ? key.mods : 0;
  g_kind = static_cast<int>(key.kind);
  log(fmt::format("[chord] dictation key: {}", debug_form(key)));
  say_no_fn_key_once();
}

void note_no_fn_key() {
  g_no_fn_key = true;
  say_no_fn_key_once();
}

std::optional<std::string> custom_dictation_key() {
  if (g_kind.load() != static_cast<int>(DictationKey::Kind::Chord)) return std::nullopt;
  std::lock_guard lock(g_chord_text_mutex);
  if (g_chord_text.empty()) return std::nullopt;
  return g_chord_text;
}

std::filesystem::path log_file() { return app_paths::product_log_dir() / "shortcuts.log"; }

void log(std::string_view line) {
  const std::string one = vlog::one_line(line);
  vlog::raw(one);
  int fd = app_paths::open_private_log(log_file());
  if (fd < 0) return;
  int64_t secs = vclock::get().now_ms() / 1000;
  std::string buf = fmt::format("{} {}\n", secs < 0 ? 0 : secs, one);
  [[maybe_unused]] auto w = ::write(fd, buf.data(), buf.size());
  ::close(fd);
}

FnMode fn_mode_of(std::string_view setting) {
  if (setting == "tap") return FnMode::Tap;
  if (setting == "off") return FnMode::Off;
  return FnMode::Hold;
}
std::string_view fn_mode_word(FnMode mode) {
  switch (mode) {
    case FnMode::Off: return "off";
    case FnMode::Tap: return "tap";
    default: return "hold";
  }
}
void set_fn_mode(FnMode mode) { g_fn_mode = static_cast<int>(mode); }
FnMode fn_mode() { return static_cast<FnMode>(g_fn_mode.load()); }

void set_hooks(Hooks h) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks = std::move(h);
}

void set_timing(Timing t) {
  std::lock_guard lock(g_timing_mutex);
  g_timing = std::move(t);
}

void on_fn(shell::App& app, bool pressed, bool other_key) {
  if (pressed) {
    if (g_down.exchange(true)) return;  // auto-repeat and duplicate presses
    g_with_other = other_key;
    g_dictating = false;
    g_down_at = now_ms();
    const uint64_t press = g_press.fetch_add(1) + 1;
    if (!other_key && fn_mode() == FnMode::Hold) {
      shell::App* a = &app;
      after(200, [a, press] {
        if (g_press.load() != press || !g_down.load() || g_with_other.load()) return;
        a->post_main([a, press] { fn_held(*a, press); });
      });
    }
    return;
  }
  if (!g_down.exchange(false)) return;
  if (g_dictating.exchange(false)) {
    log("[chord] fn let go -- finishing dictation");
    if (auto h = hooks(); h.fn_released) h.fn_released(app);
    return;
  }
  if (fn_mode() != FnMode::Tap) return;
  const int64_t held = held_since(g_down_at.load());
  if (g_with_other.load()) {
    log("[chord] fn tap ignored: another key was pressed with it");
  } else if (held <= 400) {
    log(fmt::format("[chord] fn tapped in {}ms -- dictation", held));
    if (auto h = hooks(); h.dictation_key) h.dictation_key(app);
  } else {
    log(fmt::format("[chord] fn tap ignored: held for {}ms, longer than a tap", held));
  }
}

void handle_event(shell::App& app, const KeyEvent& e, bool trace) {
  const uint32_t bits = e.mods & kModifierMask;
  const bool changed = e.type == KeyEvent::Type::ModifiersChanged;
  if (trace)
    vlog::raw(fmt::format("[chord/trace] type={} flags={} armed={} pair={}", changed ? "modifiers" : "key-down",
                          bits_form(bits), c_armed.load(), bits == kPair));
  const auto kind = static_cast<DictationKey::Kind>(g_kind.load());

  // The dictation key first.
  if (kind == DictationKey::Kind::Mods && changed && !e.fn_key) {
    const uint32_t mask = g_mask.load();
    if (bits == mask) return on_fn(app, true, false);
    if (g_down.load()) {
      if ((bits & mask) != mask) return on_fn(app, false, false);
      g_with_other = true;
      return;
    }
  }
  if (kind == DictationKey::Kind::Fn && e.fn_key) return on_fn(app, e.fn_down, bits != 0);
  if (e.fn_key) return;  // fn is not the dictation key: not a modifier of the chord either
  if (g_down.load()) {
    if (!changed && kind != DictationKey::Kind::Chord) g_with_other = true;
    if (changed && bits != 0 && kind == DictationKey::Kind::Fn) g_with_other = true;
  }

  if (!changed) {
    if (c_armed.load()) {
      c_key_pressed = true;
      if (c_asking.exchange(false)) {
        log("[chord] a key joined the held Super+Alt: asking stopped");
        ptt_released(app);
      }
    }
    return;
  }
  if (bits == kPair) {
    if (c_armed.exchange(true)) return;
    c_key_pressed = false;
    c_down_at = now_ms();
    if (chord_on.load()) {
      const uint64_t generation = c_generation.fetch_add(1) + 1;
      shell::App* a = &app;
      after(400, [a, generation] {
        if (c_generation.load() != generation || !c_armed.load() || c_key_pressed.load()) return;
        a->post_main([a, generation] { start_asking(*a, generation); });
      });
    }
    return;
  }
  if (c_armed.load() && bits != 0) {
    if ((bits & ~kPair) == 0) return;  // one of the pair let go, the other still held
    c_armed = false;
    log(fmt::format("[chord] ignored: another modifier joined ({})", bits_form(bits)));
    if (c_asking.exchange(false)) ptt_released(app);
    return;
  }
  if (c_asking.exchange(false)) {
    c_armed = false;
    c_key_pressed = false;
    log("[chord] Super+Alt let go -- answering");
    ptt_released(app);
    return;
  }
  if (!c_armed.exchange(false)) return;
  const int64_t held = held_since(c_down_at.load());
  if (c_key_pressed.exchange(false)) {
    log("[chord] ignored: a key was pressed while the pair was down");
  } else if (held > 1500) {
    log(fmt::format("[chord] ignored: held for {}ms, longer than a tap", held));
  } else if (!chord_on.load()) {
    log("[chord] tapped, but the chord is switched off");
  } else if (tap_asks.load()) {
    log(fmt::format("[chord] {} tapped in {}ms -- asking hands-free", "Super+Alt", held));
    if (auto h = hooks(); h.ptt_tapped) h.ptt_tapped(app);
  } else {
    log(fmt::format("[chord] {} tapped in {}ms -- nothing (hold it to ask)", "Super+Alt", held));
  }
}

}  // namespace modifier_chord
