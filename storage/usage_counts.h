#pragma once
// Usage counts of a period, read from the store for the usage pings.
#include <cstdint>

#include "models/usage_ping.h"

namespace storage {
class Storage;

// placeholder: the session and meeting store fills these from its tables.
usage_ping::Counts usage_counts_between(const Storage& store, int64_t start_ms, int64_t end_ms);
usage_ping::DailyUsage usage_daily_between(const Storage& store, int64_t start_ms, int64_t end_ms);

}  // namespace storage
