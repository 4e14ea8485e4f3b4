#pragma once
// The live side of the overnight review (the pass and its agent listing),
// until the review's pass arrives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "review/briefing_line.h"
#include "review/dream.h"

namespace dream {
// placeholder: whether a pass runs now.
bool running();
// placeholder: where the running pass is.
std::optional<Progress> progress();
// placeholder: lists the user's agents into the agents view; ends with
// refresh_finished().
void refresh_agents(shell::App& app);
}  // namespace dream

namespace watches {
// placeholder: the readings of the watched numbers for the brief; none until
// the watches arrive.
std::vector<BriefingLine> briefing_lines(const storage::Storage& db, int64_t now);
}  // namespace watches

namespace dream {
// placeholder: why a coding job cannot run yet; none (ready) until the review checks it, since the runner
// checks the folder and the tool itself.
std::optional<std::string> coding_readiness(const storage::Storage& db);
// placeholder: makes the review's cached agent view stale; nothing is cached yet.
void expire_agents();
}  // namespace dream
