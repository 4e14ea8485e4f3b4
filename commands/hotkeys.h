#pragma once
// The hotkey and dictation key commands: the overlay shortcut, the
// dictation key and its fn mode, the Super+Alt chord switches; the notch
// mode and pointer area, and launch at login.
#include <string>
#include <string_view>
#include <vector>

#include "commands/registry.h"
#include "core/result.h"

namespace storage {
class Storage;
}

namespace commands {

// Applies the setting dictation_fn_mode to the dictation key ("tap", "off",
// anything else "hold").
void apply_dictation_fn_mode(std::string_view mode);
// The saved dictation key: a JSON list of key names; anything else is none.
std::vector<std::string> dictation_keys_of(const std::string& text);

// "off", "floating" and "auto" as given, anything else "auto": stored,
// logged, and the notch laid out again on the main thread.
std::string set_notch_mode_body(shell::App& app, const storage::Storage& db, std::string_view mode);
// Keeps the notch island's pointer area, then on the main thread grows the
// notch canvas below it, tests the pointer again and starts or ends the
// pointer watch.
void set_notch_hit_rect_body(shell::App& app, double x, double y, double width, double height);
// Writes or removes the autostart entry; on success marks the choice as
// made and answers whether the entry is now in force.
Result<bool> set_launch_at_login_body(const storage::Storage& db, bool enabled);

void register_hotkeys(Registry& r);

}  // namespace commands
