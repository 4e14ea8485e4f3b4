#pragma once
// The desktop notification service the program posts through, and the
// identity its banners carry: the desktop entry "quillet" when the desktop
// knows that entry.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace shell {
class App;
}

namespace notifications {

// Introduces the program to the notification service once, as "Quillet".
// Later calls do nothing. When the service cannot be set up one line is
// logged and false is returned; the program goes on without banners.
bool init_plugin();

// Attributes the app's banners to its desktop entry when an entry of that
// id lies in the XDG data folders; otherwise prints the nothing-installed
// line and leaves the service's default identity alone. Run at start-up.
void init_sender();

// The desktop entry banners are attributed to; none until init_sender found
// one.
std::optional<std::string> sender_entry();

// Keeps one process-wide copy of the handle for the notification sender.
void remember_app(shell::App& app);

// Posts one banner with the app's identity ("desktop-entry" hint when set).
Result<void> show_banner(std::string_view title, std::string_view body);

}  // namespace notifications
