#pragma once
// The seven small panels around the main window: turning them into
// floating panels, bringing them forward without focus, where each one
// stands, the popover, quick ask, sticky plan and helper card steps, and
// the main window's close and show steps.
#include <optional>
#include <string_view>

#include "agents/sticky_help.h"
#include "core/app.h"

namespace panels {

// Brings a panel forward without taking the focus and emits
// "overlay-visible" {"window": label, "visible": true}. Any thread: the
// window steps run on the main thread.
void present_panel(shell::App& app, std::string_view label);

// Sizes the popover to 360 x 480, places it at `target` (or, without one,
// at the work area's right - 372, top + 30), presents it, nudges its
// repaint, emits "popover-opened" and reports its state to tray.log later.
// Any thread.
void open_popover(shell::App& app, std::optional<shell::App::Point> target);

// Toggles the quick-ask box: hides it when shown, else centres it 16 %
// down its screen and presents it. Any thread.
void open_quick_ask(shell::App& app);

// Places and presents the sticky plan and emits "sticky-help". Any thread.
void show_sticky(shell::App& app, const sticky::StickyHelp& help);

// Placement, on the main thread.
void place_sticky(shell::App& app);
void place_card(shell::App& app, double height);

// Turns the freshly built panels into floating panels (main thread, once,
// right after they are built).
void convert_panels(shell::App& app);
// The sticky's size for a page that needs `height`: 340 wide, the height
// kept within 140 and the screen's height less 120, at most 640. Its place
// stays. Main thread.
void resize_sticky(shell::App& app, double height);

}  // namespace panels

namespace dock {
// Gives the main window back: shown, unminimised and focused. Any thread.
void show_main_window(shell::App& app);
}  // namespace dock
