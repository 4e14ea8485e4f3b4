// Text rules of capture shared with the stores.
#include "core/capture_rules.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/app_names.h"
#include "core/text.h"

namespace capture {

using std::string;
using std::string_view;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string host_of(std::string_view address) {
  std::string a = text::trim(address);
  std::string_view v = a;
  if (auto p = v.find("://"); p != std::string_view::npos) v.remove_prefix(p + 3);
  if (auto p = v.find_first_of("/?#:"); p != std::string_view::npos) v = v.substr(0, p);
  while (v.substr(0, 4) == "www.") v.remove_prefix(4);
  return ascii_lower(v);
}

string undouble(string_view t0) {
  string t = text::trim(t0);
  size_t n = text::char_count(t);
  if (n > 3 && n % 2 == 0) {
    string first = text::first_chars(t, n / 2);
    if (string_view(t).substr(first.size()) == first) return first;
  }
  return t;
}

bool is_messaging_view(string_view t0) {
  // Symbols and emoji at either end ("Inbox •", "💬 Chats") are not part of
  // the view's name: only letters and digits of any script are kept there.
  string s = text::to_lower(text::trim_non_alnum(text::trim(t0), true, true));
  constexpr std::array<string_view, 12> kViews = {"chat",          "chats",           "inbox",           "message",
                                                  "messages",      "messaging",       "new message",     "conversations",
                                                  "notifications", "linkedin",        "direct messages", "compose message"};
  return std::ranges::find(kViews, s) != kViews.end();
}

namespace {

// The system's own apps, by canonical name; the app-name table gives their
// Linux counterparts (desktop shells and panels, file managers, settings,
// password prompts, screen savers, the window manager).
constexpr std::array<std::string_view, 22> kSystemApps = {
    "loginwindow", "UserNotificationCenter", "NotificationCenter", "Dock", "SystemUIServer", "ControlCenter",
    "Control Center", "Spotlight", "SecurityAgent", "coreautha", "CoreServicesUIAgent", "universalAccessAuthWarn",
    "System Settings", "System Preferences", "Finder", "WindowServer", "ScreenSaverEngine", "AirPlayUIAgent", "Siri",
    "talagent", "TextInputMenuAgent", "Wallpaper"};

}  // namespace

bool is_system_app(std::string_view app_name) {
  const std::string n = text::trim(app_name);
  return app_names::among(n, kSystemApps).has_value();
}

}  // namespace capture
