#pragma once
// The mail triage request and the readers of its reply: which rows were
// kept, the date phrase of an event row, and a calendar booking checked
// against the mail it came from.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace mail {

// The triage prompt; its FNV-1a 64 hash is the prompt version.
extern const std::string_view TRIAGE_PROMPT;

// A date-time with its own UTC offset, as RFC 3339 writes it.
struct OffsetTime {
  int64_t epoch_ms = 0;
  int offset_minutes = 0;
  // The wall-clock fields in that offset.
  int32_t year = 0;
  uint32_t month = 0, day = 0, hour = 0, minute = 0;
};
std::optional<OffsetTime> parse_rfc3339(std::string_view text);

// A calendar booking read from a triaged mail.
struct Booking {
  std::string title;
  std::optional<std::string> with;
  int64_t start = 0;
  bool cancelled = false;
  bool moved = false;
  // The UTC offset the mail gave the start in; none when it named none.
  std::optional<int> offset_minutes;
  bool operator==(const Booking&) const = default;
};

// The non-negative "row_index" numbers the reply's items name.
std::set<int64_t> row_indexes(const std::vector<nlohmann::json>& items);
// The item's "event_ts_label" when it is a string.
std::optional<std::string> event_ts_label_of(const nlohmann::json& item);
// A trimmed string; none when not a string, blank or "null" in any case.
std::optional<std::string> clean_field(const nlohmann::json& value);
// The booking of an item's "meeting" object, or none when its start does
// not parse, its day is not written in the mail, or (unless cancelled) it
// is not between 5 minutes ago and 60 days ahead.
std::optional<Booking> read_booking(const nlohmann::json& meeting, std::string_view email_text, int64_t now_ms);
std::string unparseable_error(std::string_view parse_error, std::string_view reply);
// "Fri 16 Oct, 3:30 PM" in the time's own offset.
std::string time_label(const OffsetTime& at);
// The same for a time and the offset it was given in; empty when out of
// range.
std::string time_label(int64_t epoch_ms, int offset_minutes);

}  // namespace mail

namespace deliberation {
// The triage request: "[n] a: b" rows and the reader's UTC offset
// ("+05:30"); purpose classify_mail, a JSON reply.
Result<std::string> classify_mail(const std::vector<std::pair<int64_t, std::pair<std::string, std::string>>>& rows,
                                  std::string_view utc_offset);
}  // namespace deliberation
