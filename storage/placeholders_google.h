#pragma once
// Calendar services of the conversation and mail store that the meeting
// store calls, until the calendar store arrives.
#include <cstdint>
#include <vector>

#include "storage/placeholders_loops2.h"

namespace storage {

class Storage;

// placeholder: the stored calendar events overlapping [from, to] (at most
// 200, by start); none until the calendar store arrives.
std::vector<google::GcalEvent> gcal_events_between(const Storage& store, int64_t from, int64_t to);

}  // namespace storage
