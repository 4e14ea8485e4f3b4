#pragma once
// The permission probes: whether what the program needs of the desktop is
// there (the accessibility bus, the X screen, a microphone, on-device
// speech recognition, the notes export folder), asking for it where the
// desktop lets a program ask, and opening the matching Settings panel.
// Each probe prints one "[permissions]" line; none fails.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace permissions {

// The accessibility bus answers and org.a11y.Status.IsEnabled is true.
bool check_accessibility();
// Sets IsEnabled on the accessibility bus, with a line before and one
// with the answer; true when accessibility is on afterwards.
bool switch_on_accessibility();
// Sets IsEnabled when it is off; true when accessibility is on afterwards,
// else the accessibility panel is opened.
bool request_accessibility(std::string_view app_id);
// Whether a Qt or GTK 2 program started now from a menu or a terminal
// joins the accessibility bus with its toolkit's bridge: the environment
// this program was started in carried the bridge. What the permission step
// gives the session's bus reaches only the programs that bus starts.
bool programs_started_now_are_read();
// An openbox session gives the programs started from its menu the
// environment openbox itself started with, which its session script reads
// from the user's `openbox/environment` (in XDG_CONFIG_HOME, else
// ~/.config). Adds the lines that bring Qt and GTK 2 programs onto the
// accessibility bus to that file, keeping every other line and the file's
// mode, and puts it in place by rename; true when it changed, false when
// the lines were there. A link or anything but a plain file there is left
// alone (an error).
Result<bool> add_openbox_environment();
// Where that file is.
std::filesystem::path openbox_environment_file();
// A 1x1 picture of the root window can be taken; false without a display.
bool check_screen_recording();
// "authorized" when the sound server has a microphone, else "unknown".
std::string check_microphone();
// "authorized" when on-device recognition loads its en-us model, else
// "restricted".
std::string check_speech_recognition();
// The notes export folder: "authorized" when it is (or can be made)
// writable, "denied" when it is there but not writable, else "unknown".
std::string check_apple_notes();
// Creates the notes export folder (0700); true when it is writable.
bool request_apple_notes();
// Starts gnome-control-center at the panel of `pane`; false when it cannot
// be started.
bool open_privacy_settings(std::string_view pane);
// The Settings panel of a pane name (exact, lower-case names only).
std::string settings_panel(std::string_view pane);

}  // namespace permissions
