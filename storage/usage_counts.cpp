#include "storage/usage_counts.h"

namespace storage {

// placeholder: counts nothing until the session and meeting store exists.
usage_ping::Counts usage_counts_between(const Storage&, int64_t, int64_t) { return {}; }

// placeholder: counts nothing until the session and meeting store exists.
usage_ping::DailyUsage usage_daily_between(const Storage&, int64_t, int64_t) { return {}; }

}  // namespace storage
