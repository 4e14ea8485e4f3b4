#pragma once
// Memory, persona and procedure services the start-up and housekeeping
// call that are not built yet.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace profile {
// placeholder: queues a profile refresh unless one is queued.
void queue_refresh(shell::App& app);
}  // namespace profile

namespace checkin {
// placeholder: situation passes for booked calls just past.
void situation_tick(const storage::Storage& db);
}  // namespace checkin
