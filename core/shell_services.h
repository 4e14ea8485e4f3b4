#pragma once
// Small services the window code, the setup sequence and a few commands
// share.
#include <string>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/main_window.h"
#include "core/result.h"

namespace shell {

// Post one task to the main thread and return at once; a failure to post
// is ignored. (Opening the main window lives in core/main_window.h.)
void request_main_window_closed(App& app);
// On the main thread: hide the main window.
void main_window_closed(App& app);

// The main window shows the meeting preparation of a loop.
void open_meeting_prep_in_main(App& app, const std::string& task_id);

// The answer-style presets as [key, label, description] rows.
nlohmann::json list_persona_presets();

// Ends the process with exit code 0 through the orderly exit.
void quit_app(App& app);

}  // namespace shell
