#include "connectors/placeholders_startup.h"

namespace supermemory {
// placeholder: no sync thread.
void start(shell::App&) {}
}  // namespace supermemory
