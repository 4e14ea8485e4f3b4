#pragma once
// Asking the user for video files for an edit job with the desktop's own
// file chooser.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace shell {
class App;
}

namespace edits {

// The video types the chooser offers, in this order.
inline constexpr std::array<std::string_view, 5> kVideoTypes = {"mov", "mp4", "m4v", "mkv", "webm"};

// "*.[mM][oO][vV]": a glob that matches the extension in any letter case.
std::string any_case_glob(std::string_view extension);

// Shows the native file chooser (several files may be chosen) on the main
// thread and waits: the chosen paths in the chooser's order, empty when the
// user cancelled. Fails without a window to show it on (the headless shell)
// or when the main loop no longer takes tasks.
Result<std::vector<std::string>> choose_video_file(shell::App& app);

}  // namespace edits
