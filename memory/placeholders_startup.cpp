#include "memory/placeholders_startup.h"

namespace persona {
// placeholder: no facts are grouped.
void canonicalise_facts(shell::App&) {}
}  // namespace persona

namespace profile {
// placeholder: no job is queued.
void queue_refresh(shell::App&) {}
}  // namespace profile

namespace person_card {
// placeholder: no card is written.
void refresh_needed(shell::App&) {}
}  // namespace person_card

namespace checkin {
// placeholder: no situation pass runs.
void situation_tick(const storage::Storage&) {}
}  // namespace checkin
