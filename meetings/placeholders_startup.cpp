#include "meetings/placeholders_startup.h"

#include "storage/storage.h"


namespace meeting_brief {
// placeholder: no brief is written.
void tick(shell::App&) {}
}  // namespace meeting_brief
