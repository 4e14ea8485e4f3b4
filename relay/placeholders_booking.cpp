#include "relay/placeholders_booking.h"

namespace mail {
// placeholder: no moved meeting is repaired yet.
bool restore_moved_meetings(const storage::Storage&) { return false; }
}  // namespace mail
