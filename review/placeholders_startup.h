#pragma once
// Watch duties the start-up and housekeeping call, until the watches
// arrive.
#include <cstdint>

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace clips_watch {
// placeholder: starts the clips folder watcher thread.
void start(shell::App& app);
}  // namespace clips_watch
