#include "storage/placeholders_google.h"

namespace storage {

// placeholder: replaced by the calendar store.
std::vector<google::GcalEvent> gcal_events_between(const Storage&, int64_t, int64_t) { return {}; }

}  // namespace storage
