#include "voice/placeholders_checkin.h"

namespace dictate {
// placeholder: no dictation runs yet.
bool is_running() { return false; }
}  // namespace dictate
