#pragma once
// The keyboard gestures of the voice features: the dictation key (fn, a
// modifiers-only chord or a shortcut) with its hold and tap timings, the
// Super+Alt chord that asks while held, the parsing of the user's dictation
// key choice, and shortcuts.log where every decision is written.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace shell {
class App;
}

namespace modifier_chord {

// Modifier bits of a key event, as the chord's log lines print them.
inline constexpr uint32_t kShift = 0x20000;
inline constexpr uint32_t kControl = 0x40000;
inline constexpr uint32_t kAlt = 0x80000;
inline constexpr uint32_t kSuper = 0x100000;
inline constexpr uint32_t kModifierMask = 0x1E0000;
inline constexpr uint32_t kPair = kSuper | kAlt;

// The user's dictation key choice.
struct DictationKey {
  enum class Kind { Fn = 0, Mods = 1, Chord = 2 };
  Kind kind = Kind::Fn;
  uint32_t mods = 0;  // Mods: the modifier bits
  std::string chord;  // Chord: the shortcut text ("control+alt+d")
  bool operator==(const DictationKey&) const = default;
};
// Fn, Mods(393216), Chord("control+alt+d").
std::string debug_form(const DictationKey& key);

// The key names of the shortcut picker ("⌃", "⌥", "⇧", "⌘", a letter, a
// digit, "Space", "F1".."F20", or "fn") as a dictation key, or the sentence
// the page shows.
Result<DictationKey> parse_dictation_key(const std::vector<std::string>& keys);
// Makes `key` the dictation key (its press state starts clean) and logs it.
void set_dictation_key(const DictationKey& key);
// The shortcut text of a Chord dictation key.
std::optional<std::string> custom_dictation_key();

// shortcuts.log in the private logs folder.
std::filesystem::path log_file();
// Prints the line and appends "<unix seconds> <line>" to shortcuts.log;
// failures to write are ignored.
void log(std::string_view line);

// The fn mode of the dictation key, from the setting dictation_fn_mode.
enum class FnMode : int { Off = 0, Hold = 1, Tap = 2 };
// "tap" -> Tap, "off" -> Off, anything else -> Hold.
FnMode fn_mode_of(std::string_view setting);
// "off", "hold", "tap".
std::string_view fn_mode_word(FnMode mode);
void set_fn_mode(FnMode mode);
FnMode fn_mode();

// The chord's switches: a tap or hold of Super+Alt reacts at all
// (tap_cmd_opt), and a tap asks (ask_key_mode).
extern std::atomic<bool> chord_on;
extern std::atomic<bool> tap_asks;

// What the gestures start, in the services above this layer; the start-up
// sets them. An unset hook does nothing (fn_held: false).
struct Hooks {
  std::function<bool(shell::App&)> fn_held;        // starts a dictation; true when one started
  std::function<void(shell::App&)> fn_released;    // finishes the held dictation
  std::function<void(shell::App&)> dictation_key;  // a tap: starts or stops a dictation
  std::function<void(shell::App&)> ptt_pressed;
  std::function<void(shell::App&)> ptt_released;
  std::function<void(shell::App&)> ptt_tapped;
};
void set_hooks(Hooks hooks);

// The clock and timer of the 200 ms and 400 ms waits. Tests install their
// own; an empty member restores the real one (a monotonic clock, a
// short-lived thread per wait).
struct Timing {
  std::function<int64_t()> now_ms;
  std::function<void(int64_t delay_ms, std::function<void()> fire)> after;
};
void set_timing(Timing timing);

// Press (true) and release of the dictation key; `other_key` when another
// key took part in the press.
void on_fn(shell::App& app, bool pressed, bool other_key);

// One keyboard event as the chord watcher sees it.
struct KeyEvent {
  enum class Type { KeyDown, ModifiersChanged };
  Type type = Type::KeyDown;
  uint32_t mods = 0;     // modifier bits held after the event
  bool fn_key = false;   // the event is the fn key going down or up
  bool fn_down = false;  // with fn_key: down
};
void handle_event(shell::App& app, const KeyEvent& event, bool trace = false);

// Starts the watcher of raw key events on a display connection of its own
// (XInput2); nothing when there is no display. Idempotent. NIMBO_CHORD_TRACE
// set (to any value) when it starts turns on the "[chord/trace]" lines.
void watch(shell::App& app);
// Stops the watcher thread (tests).
void stop_watching_for_tests();
// The watcher found no key bound to XF86Fn: while fn is the dictation key
// this is said once per run.
void note_no_fn_key();

}  // namespace modifier_chord
