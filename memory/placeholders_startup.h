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

namespace persona {
// placeholder: groups equivalent persona fact values.
void canonicalise_facts(shell::App& app);
}  // namespace persona

namespace profile {
// placeholder: queues a profile refresh unless one is queued.
void queue_refresh(shell::App& app);
}  // namespace profile

namespace person_card {
// placeholder: writes person cards for the people who need one.
void refresh_needed(shell::App& app);
}  // namespace person_card

namespace checkin {
// placeholder: situation passes for booked calls just past.
void situation_tick(const storage::Storage& db);
}  // namespace checkin
