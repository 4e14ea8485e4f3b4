#pragma once
// Asking the user for videos, or folders of them, for an edit job with the
// desktop's own file chooser.
#include <string>
#include <vector>

namespace shell {
class App;
}

namespace edits {

// The shell's file chooser for videos, files or folders (several may be
// chosen), waited for: the chosen paths in the chooser's order, empty when
// the user cancelled or there is no window to show it on.
std::vector<std::string> choose_clips(shell::App& app);

}  // namespace edits
