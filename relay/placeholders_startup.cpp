#include "relay/placeholders_startup.h"

namespace line {
// placeholder: no relay runs.
void start(shell::App&, const storage::Storage&) {}
void tick(shell::App&) {}
}  // namespace line
