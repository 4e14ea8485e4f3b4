#include "review/placeholders_overnight.h"

namespace dream {
// placeholder: no pass runs.
bool running() { return false; }
std::optional<Progress> progress() { return std::nullopt; }
// placeholder: no listing; the view stays as it was, as after a failed one.
void refresh_agents(shell::App&) { refresh_finished(); }
}  // namespace dream

namespace watches {
// placeholder: no readings.
std::vector<BriefingLine> briefing_lines(const storage::Storage&, int64_t) { return {}; }
}  // namespace watches

namespace dream {
// placeholder: ready.
std::optional<std::string> coding_readiness(const storage::Storage&) { return std::nullopt; }
// placeholder: nothing to expire.
void expire_agents() {}
}  // namespace dream
