#pragma once
// The configurable global shortcuts: the overlay's push-to-talk key, the
// custom dictation key, the one handler every registered shortcut reaches,
// the quick-ask window's toggle, and which keys the program could take.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/shell_hooks.h"
#include "core/app.h"
#include "core/result.h"

namespace shell {

// The overlay shortcut in force ("alt+a" while none was ever set; empty
// text means no key shortcut).
std::string overlay_hotkey();
// Makes `text` (trimmed, lower case) the overlay's shortcut; an empty text
// lets go of the key.
Result<void> apply_overlay_hotkey(App& app, std::string_view text);
// Makes the picker's `keys` the dictation key; the keys now in force
// (["fn"] for the fn key).
Result<std::vector<std::string>> apply_dictation_key(App& app, const std::vector<std::string>& keys);
// Shows the quick-ask window and emits "quick-ask-opened", or hides it when
// it is shown.
void toggle_quick_ask(App& app);
// Hands the chord and dictation key machines what they start here and
// above, and starts the watcher of the Super+Alt chord and the fn key
// (not when headless).
void start_chord_watch(App& app);

// Whether two shortcut texts name the same shortcut (both empty counts).
bool same_shortcut(std::string_view a, std::string_view b);

// KeyState, one use of a global shortcut, is in commands/shell_hooks.h.
// The shortcuts in force, in the order above; none without a display.
std::vector<KeyState> key_states(const App& app);
// Grabs the fixed keys of the shell: the overlay's "alt+a" and the
// helper's "alt+j". A key another program holds is logged and kept in
// key_states, and tried again whenever the keys change.
void take_fixed_keys(App& app);
// Quick ask on Alt+Space, unless the overlay uses it; then every key not
// taken yet is tried again. Nothing without a display.
void take_quick_ask_key(App& app);
// Tries again each key another program held (it may have let go since);
// Settings runs it as it shows the shortcuts.
void retake_free_keys(App& app);
// One sentence for each key another program holds, for the start-up notice.
std::vector<std::string> taken_key_sentences(const App& app);

}  // namespace shell
