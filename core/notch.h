#pragma once
// The notch banner's notices, and the user's first name that greetings,
// rosters and prompts use.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace notch {

// Sends one window event to all windows: event name and JSON text.
using EmitFn = std::function<void(std::string_view event, const std::string& payload_json)>;

// One notch notice; the optional fields are left out of the payload when
// absent.
struct NotchNotice {
  std::string kind;
  std::string title;
  std::string body;
  std::optional<std::string> chat_id;
  std::optional<std::string> prep_task_id;
  std::optional<std::string> checkin_id;
  std::optional<int64_t> stay_ms;  // how long the notch shows it
  std::optional<std::string> ready_id;
};

// The "notch-notify" payload: kind, title, body, then the optional fields in
// the order above.
std::string notice_json(const NotchNotice& notice);

// Shows a notice in the notch banner ("notch-notify" to all windows).
void notify(const EmitFn& emit, const NotchNotice& notice);
// The same with only kind, title and body.
void notify(const EmitFn& emit, std::string_view kind, std::string_view title, std::string_view body);

// An information notice about a meeting preparation, shown for 30 s.
void info_for_prep(const EmitFn& emit, std::string_view title, std::string_view body, std::string_view prep_task_id);

// The area of the notch island that takes the pointer, in the notch
// window's points, as the page last reported it; `set` stays false until
// then. One per process.
struct HitRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool set = false;
};
void set_hit_rect(double x, double y, double width, double height);
HitRect hit_rect();

// The name as the setting "user_name" keeps it: trimmed, at most 40
// characters.
std::string clean_user_name(std::string_view name);

// The first word of the account's full name in a passwd comment field (the
// text before its first comma); empty for text that is not valid UTF-8, and
// when the field only repeats the login name (root's is "root"): that is
// no one's first name.
std::string first_name_from_gecos(std::string_view gecos, std::string_view login);

// The first name of the operating-system account, read once per process.
std::string system_first_name();

// The stored "user_name", trimmed, when it is not empty (the whole stored
// name); otherwise the account's first name.
std::string user_first_name(const std::optional<std::string>& stored_user_name);

}  // namespace notch
