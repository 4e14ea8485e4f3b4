#pragma once
// Typing a text into the focused field of the app in front, as if the user
// typed it.
#include <optional>
#include <string_view>

#include "platform/keys.h"

namespace speech {

// True when the whole text was typed (or it is empty). Line ends of any
// kind become one line break (Return with the line-break modifier).
bool type_text(keys::Keyboard& keyboard, std::string_view text,
               keys::LineBreak line_break = keys::LineBreak::ShiftReturn);

// Types into whatever has the keyboard focus, through the desktop's
// keyboard (XTest); false without one (no X display, as under Wayland).
// Does not check where the focus is.
bool type_text(std::string_view text);

// Alt+Return in the app named "Messages" (where Return alone sends),
// Shift+Return everywhere else.
keys::LineBreak line_break_for(std::optional<std::string_view> front_app_name);

}  // namespace speech
