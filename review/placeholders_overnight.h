#pragma once
// The live side of the overnight review (the pass and its agent listing),
// until the review's pass arrives.
#include <optional>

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
