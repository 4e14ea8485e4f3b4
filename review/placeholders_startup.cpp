#include "review/placeholders_startup.h"

// placeholder: no review, no readings, no watcher.
namespace dream {
void tick(shell::App&) {}
}  // namespace dream

namespace watches {
void tick(shell::App&, const storage::Storage&, int64_t) {}
}  // namespace watches

namespace clips_watch {
void start(shell::App&) {}
}  // namespace clips_watch
