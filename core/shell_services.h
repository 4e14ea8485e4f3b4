#pragma once
// Small services the window code, the setup sequence and a few commands
// share.
#include <array>
#include <string>
#include <string_view>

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

// The answer-style presets, in the order the pages list them. The text is
// what Nimbo is told when the user picks one.
struct PersonaPreset {
  std::string_view key, label, text;
};
inline constexpr std::array<PersonaPreset, 3> kPersonaPresets = {{
    {"brief", "Short and direct",
     "Short and direct. Lead with the answer, keep it to a sentence or two, and skip pleasantries unless asked."},
    {"warm", "Warm and friendly",
     "Warm and friendly. Conversational and encouraging, like a thoughtful friend who knows their week -- still "
     "precise about facts."},
    {"detailed", "Detailed",
     "Detailed and thorough. Give the full picture: the specifics, the dates, and where each thing came from."},
}};

// The answer-style presets as [key, label, description] rows.
nlohmann::json list_persona_presets();

// Ends the process with exit code 0 through the orderly exit.
void quit_app(App& app);

}  // namespace shell
