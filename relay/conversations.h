#pragma once
// The conversation path of the messaging subsystem: one message as read
// from a messaging app's screen, and the steps that file captured events as
// conversations and loops.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace conversations {

// One message as read from a messaging app's window. Its JSON form uses the
// field names, in this order.
struct ParsedMessage {
  std::optional<std::string> sender;
  std::string direction;  // "incoming", "outgoing" or "unknown"
  std::string text;
  bool replying_to_me = false;
  std::optional<std::string> thread;
  std::optional<int64_t> ts_utc;  // null and absent both mean unknown
  std::optional<std::string> reply_to_text;
  bool operator==(const ParsedMessage&) const = default;
};

// One record: an object (unknown keys ignored, "direction" and "text"
// required) or an array of the seven values in field order.
Result<ParsedMessage> parsed_message(const nlohmann::json& value);
// The value must be an array of records.
Result<std::vector<ParsedMessage>> parsed_messages(const nlohmann::json& value);
// The object form, keys in field order.
nlohmann::ordered_json to_json(const ParsedMessage& message);

// ---- Process-wide switches, set at start-up and by their commands ----

// A new message from a person re-checks that person's loops in other
// threads (setting "cross_app_resolution").
extern std::atomic<bool> cross_app_resolution;
// What the memory knows about a sender helps judge a continued exchange
// (setting "persona_context").
extern std::atomic<bool> persona_context;
// Gmail is read through the Google connection, so Gmail pages captured in
// a browser are left to the mirror.
extern std::atomic<bool> GMAIL_IS_SOURCE;

// ---- Captured events into structuring jobs ----

// Offers an event just stored to the conversation path: queues one
// "structure_event" job, or marks the event structured when the Google
// mirror already brings its mail, or leaves it. A message shown with its
// mail header (`mail_shown`) is taken from any app, and its job says so
// ("mail_shown"): it is filed as mail.
void file_notification(const storage::Storage& store, int64_t event_id, std::string_view app,
                       std::optional<std::string_view> window_title, std::string_view source_type,
                       const std::vector<ParsedMessage>& messages, std::optional<std::string_view> thread_title,
                       std::optional<bool> thread_is_group, bool mail_shown = false);

}  // namespace conversations
