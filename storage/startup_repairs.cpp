#include "storage/startup_repairs.h"

namespace storage {

// placeholder: the start-up repairs (loops, people, conversations, notes)
// arrive with the stores they repair; until then nothing is changed.
void run_startup_repairs(sqlite3* /*conn*/) {}

// placeholder: arrives with the session store's episode builder.
void repair_episode_floor(sqlite3* /*conn*/) {}

}  // namespace storage
