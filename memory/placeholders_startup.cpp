#include "memory/placeholders_startup.h"

namespace profile {
// placeholder: no job is queued.
void queue_refresh(shell::App&) {}
}  // namespace profile
