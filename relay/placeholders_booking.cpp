#include "relay/placeholders_booking.h"

namespace mail {
// placeholder: no loop is made or changed yet.
bool apply_calendar_booking(const storage::Storage&, std::string_view, std::optional<std::string_view>,
                            std::string_view, const CalendarBooking&, int64_t) {
  return false;
}
}  // namespace mail
