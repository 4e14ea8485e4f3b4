#pragma once
// The desktop notification service the program posts through.

namespace notifications {

// Introduces the program to the notification service once, as "Quillet".
// Later calls do nothing. When the service cannot be set up one line is
// logged and false is returned; the program goes on without banners.
bool init_plugin();

}  // namespace notifications
