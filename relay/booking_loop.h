#pragma once
// The open meeting loop a calendar booking may have moved: the walk over
// the loop list that the booking step begins with, and the nearest match.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "storage/loops/loops.h"

namespace mail {

// An accepted loop with its deadline.
using MovedMatch = std::pair<int64_t, storage::Task>;
// Takes one loop over; gives it back with its deadline when the booking
// may have moved it.
using BookingMatcher = std::function<std::optional<MovedMatch>(storage::Task)>;
using TaskCursor = std::vector<storage::Task>::iterator;

// The first open loop of kind meeting, in list order, that the matcher
// accepts; `next` is left just after it (or at `end`).
std::optional<MovedMatch> first_moved_meeting_match(TaskCursor& next, TaskCursor end, const BookingMatcher& matcher);

// Goes on over the remaining loops from the first match and keeps the
// accepted loop whose deadline is nearest the booked start (the earlier on
// a tie).
storage::Task nearest_moved_meeting_match(MovedMatch first, TaskCursor& next, TaskCursor end,
                                          const BookingMatcher& matcher, int64_t start_ms);

}  // namespace mail
