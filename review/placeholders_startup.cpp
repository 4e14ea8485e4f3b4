#include "review/placeholders_startup.h"

// placeholder: no readings, no watcher.
namespace watches {
void tick(shell::App&, const storage::Storage&, int64_t) {}
}  // namespace watches

namespace clips_watch {
void start(shell::App&) {}
}  // namespace clips_watch
