#pragma once
// The tray menu's notes item follows the meeting state: the meeting code
// says when notes start or stop, the tray (above this layer) changes the
// title.
#include <functional>

namespace dock {

// "Stop taking notes" while notes run, "Take notes on this call" otherwise.
// Any thread; nothing until the tray has set its hook.
void set_notes_item(bool active);

// The tray's step that changes the title; set once when the menu is built.
void set_notes_item_hook(std::function<void(bool active)> hook);

// The notes item's title for the meeting state.
const char* notes_item_title(bool active);

}  // namespace dock
