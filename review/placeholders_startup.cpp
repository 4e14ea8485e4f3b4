#include "review/placeholders_startup.h"

// placeholder: no readings, no watcher.
namespace clips_watch {
void start(shell::App&) {}
}  // namespace clips_watch
