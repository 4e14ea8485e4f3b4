// Walking the loop list for a meeting loop a booking moved.
#include "loops/booking_loop.h"

namespace mail {

std::optional<MovedMatch> first_moved_meeting_match(TaskCursor& next, TaskCursor end, const BookingMatcher& matcher) {
  while (next != end) {
    storage::Task loop = std::move(*next);
    ++next;
    if (loop.status != "open" || loop.kind != "meeting") continue;
    if (auto match = matcher(std::move(loop))) return match;
  }
  return std::nullopt;
}

}  // namespace mail
