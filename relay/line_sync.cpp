// The cloud copy of the memory.
#include "relay/line_sync.h"

namespace line {

Snapshot snapshot(const storage::Storage&, int64_t) { return {}; }
Result<void> sync(shell::App&) { return fail("not signed in"); }
Result<void> set_cloud(shell::App&, bool) { return fail("not signed in"); }

}  // namespace line
