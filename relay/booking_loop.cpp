// Walking the loop list for a meeting loop a booking moved.
#include "relay/booking_loop.h"

namespace mail {

namespace {
uint64_t distance(int64_t a, int64_t b) {
  return a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b) : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}
}  // namespace

std::optional<MovedMatch> first_moved_meeting_match(TaskCursor& next, TaskCursor end, const BookingMatcher& matcher) {
  while (next != end) {
    storage::Task loop = std::move(*next);
    ++next;
    if (loop.status != "open" || loop.kind != "meeting") continue;
    if (auto match = matcher(std::move(loop))) return match;
  }
  return std::nullopt;
}

storage::Task nearest_moved_meeting_match(MovedMatch first, TaskCursor& next, TaskCursor end,
                                          const BookingMatcher& matcher, int64_t start_ms) {
  MovedMatch kept = std::move(first);
  while (auto match = first_moved_meeting_match(next, end, matcher))
    if (distance(match->first, start_ms) < distance(kept.first, start_ms)) kept = std::move(*match);
  return std::move(kept.second);
}

}  // namespace mail
