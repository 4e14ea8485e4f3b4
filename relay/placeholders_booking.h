#pragma once
// The booking step that turns a calendar booking into a meeting loop, until
// the mail side of the relay arrives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace storage {
class Storage;
}

namespace mail {

struct CalendarBooking {
  std::string title;
  std::optional<std::string> person;
  int64_t start = 0;
  bool canceled = false;
  bool moved = false;
};

// placeholder: creates, moves or dismisses the booking's meeting loop; true when the open loops changed.
bool apply_calendar_booking(const storage::Storage& db, std::string_view source_app,
                            std::optional<std::string_view> contact, std::string_view description,
                            const CalendarBooking& booking, int64_t now);

}  // namespace mail
