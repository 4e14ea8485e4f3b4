#pragma once
// Meeting helper and briefing services the start-up and housekeeping call,
// until those subsystems arrive.
#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}


namespace meeting_brief {
// placeholder: writes briefs for the meetings about to start.
void tick(shell::App& app);
}  // namespace meeting_brief

