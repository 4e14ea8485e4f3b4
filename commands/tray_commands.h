#pragma once
// The tray menu's actions and the page log line: what each menu item does,
// notes started or stopped from the menu, and "log_from_page".
#include <string>
#include <string_view>

#include "commands/registry.h"

namespace shell {
class App;
}

namespace commands {

// A page's log line as it is printed: control characters dropped, at most
// the first 300 characters of what remains.
std::string clean_page_line(std::string_view line);

// Prints "[page] {HH:MM:SS.mmm} {line}"; a cleaned line that begins with
// "popover" also goes to tray.log as "[page] {line}".
void log_from_page(std::string_view line);

// The action of a tray menu item, on the main thread: "nimbo-inbox" opens
// the popover, "nimbo-open" the main window, "nimbo-notes" starts or stops
// notes, "nimbo-quit" ends the program with exit code 0; other ids are
// ignored.
void handle_menu_event(shell::App& app, std::string_view id);

void register_tray(Registry& r);

}  // namespace commands

namespace dock {
// Stops the notes that run, else starts notes for the app in front; the
// outcome is only printed ("[dock] ..."). The menu title follows through
// set_notes_item, which the start and stop call.
void toggle_notes_from_menu(shell::App& app);
}  // namespace dock
