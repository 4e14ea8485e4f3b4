#include "relay/placeholders_line_status.h"

namespace line {
// placeholder: no relay socket task runs, so it is never open.
bool socket_open() { return false; }
}  // namespace line
