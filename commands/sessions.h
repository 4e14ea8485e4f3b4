#pragma once
// The memory views' session commands: the session list, the episodes and
// the turns spoken in them, the workstreams, answer ratings and the
// training library.
#include "core/json.h"

namespace storage {
class Storage;
}

namespace commands {

class Registry;
void register_sessions(Registry& r);

// The number of examples added from review signals, logged.
int64_t backfill_training_library_body(const storage::Storage& db);

}  // namespace commands
