#pragma once
// Asking the user for a folder with the desktop's own chooser.
#include <string>

#include "core/result.h"

namespace shell {
class App;

// Shows the native folder chooser on the main thread and waits for the
// user's answer: the chosen folder's path, or the empty text when the user
// cancelled. Fails when there is no window to show it on (the headless
// shell) or the main loop no longer takes tasks.
Result<std::string> choose_folder(App& app, const std::string& title);

}  // namespace shell
