#pragma once
// The profile service the start-up and housekeeping call, not built yet.

namespace shell {
class App;
}

namespace profile {
// placeholder: queues a profile refresh unless one is queued.
void queue_refresh(shell::App& app);
}  // namespace profile
