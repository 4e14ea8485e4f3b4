#pragma once
// What the commands reach of the window shell above them: the overlay, the
// panels, the global keys, signing in, the feature switches' hooks and the
// folder chooser. The shell hands them in once at start-up, before the
// command table takes calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"
#include "models/features.h"

namespace storage {
class Storage;
}

namespace shell {

// One use of a global shortcut and whether this program holds its key.
struct KeyState {
  std::string use;       // "overlay", "quick ask", "helper", "dictation"
  std::string shortcut;  // "alt+space"
  bool taken = false;
  std::string problem;   // why it is not taken, as the log says it
};

}  // namespace shell

namespace commands {

struct ShellHooks {
  // The overlay.
  std::function<void(shell::App&)> overlay_hotkey_fired;
  std::function<void(shell::App&)> close_overlay;
  std::function<void(shell::App&)> present_overlay_if_open;
  std::function<void(shell::App&)> present_overlay;
  std::function<void(shell::App&, double height)> resize_overlay;
  // Tells the conversation the user circled an area in `app_name`.
  std::function<bool(std::string_view app_name)> announce_circled_area;
  std::function<void()> chime;

  // The panels and the main window.
  std::function<void(shell::App&)> place_sticky;
  std::function<void(shell::App&, double height)> place_card;
  std::function<void(shell::App&, double height)> resize_sticky;
  std::function<void(shell::App&, std::optional<shell::App::Point> target)> open_popover;
  std::function<void(shell::App&)> show_main_window;

  // The global keys.
  std::function<std::string()> overlay_hotkey;
  std::function<Result<void>(shell::App&, std::string_view text)> apply_overlay_hotkey;
  std::function<Result<std::vector<std::string>>(shell::App&, const std::vector<std::string>& keys)>
      apply_dictation_key;
  std::function<void(shell::App&)> retake_free_keys;
  std::function<std::vector<shell::KeyState>(const shell::App&)> key_states;

  // Signing in to the maker's back end with Google: the signed-in account
  // as the page reads it.
  std::function<Result<jsonx::ordered_json>(shell::App&, std::shared_ptr<storage::Storage> db)>
      sign_in_with_google;
  // What the feature switches control in this running app.
  std::function<features::Hooks(shell::App&)> feature_hooks;
  // The desktop's folder chooser: the chosen path, or empty text when the
  // user cancelled.
  std::function<Result<std::string>(shell::App&, const std::string& title)> choose_folder;
};

void set_shell_hooks(ShellHooks hooks);
// A copy of the hooks in force.
ShellHooks shell_hooks();

}  // namespace commands
