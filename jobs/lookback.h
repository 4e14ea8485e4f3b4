#pragma once
// How far back the episode builder looks for ended sessions.
#include <cstdint>

namespace episodes {

// Now minus 48 hours in economy mode, else now minus 120 hours.
int64_t lookback_start();

}  // namespace episodes
