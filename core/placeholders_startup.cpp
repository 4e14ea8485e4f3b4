#include "core/placeholders_startup.h"

namespace guard {

// placeholder: nothing is swept until the sweep lands.
void sweep_sensitive_events(shell::App&) {}

}  // namespace guard
