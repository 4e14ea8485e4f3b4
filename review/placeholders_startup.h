#pragma once
// Overnight review and watch duties the start-up and housekeeping call,
// until the review subsystem arrives.
#include <cstdint>

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace dream {
// placeholder: runs the overnight review when it is due.
void tick(shell::App& app);
}  // namespace dream

namespace watches {
// placeholder: the watches' daily readings, picks and routine sync.
void tick(shell::App& app, const storage::Storage& db, int64_t now_ms);
}  // namespace watches

namespace clips_watch {
// placeholder: starts the clips folder watcher thread.
void start(shell::App& app);
}  // namespace clips_watch
