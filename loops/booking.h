#pragma once
// Whether a calendar booking moved an open meeting loop: the matcher bound
// to one booking.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/booking_loop.h"
#include "storage/loops/loops.h"

namespace mail {

// The people a names text lists ("Ann and Bob, Cy"), without the user;
// none when nobody is left.
std::optional<std::vector<std::string>> other_people(std::string_view names, std::string_view user_name);

struct MoveQuery {
  int64_t start_ms = 0;
  std::string title;  // trimmed and lower-cased
  std::optional<std::vector<std::string>> people;
};

// The matcher for one booking: a loop whose deadline lies more than 20
// minutes and at most 14 days from the booked start, about the same people
// (when both sides name people) or else with the booking's title.
BookingMatcher booking_moves_loop(MoveQuery booking, std::string user_name);

}  // namespace mail
