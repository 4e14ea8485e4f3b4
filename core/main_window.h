#pragma once
// Bringing the main window forward from any thread: the step is handed to
// the main thread, which un-minimises, shows and focuses "main".
#include "core/app.h"

namespace shell {

// On the main thread: un-minimise, show and focus the main window.
void open_main_window(App& app);
// Posts open_main_window to the main thread and returns at once; a failure
// to post is ignored.
void request_open_main_window(App& app);

}  // namespace shell
