#pragma once
// The waiting half of the process clock: every wait of the sync and coding
// code goes through one sleeper, which a test replaces (to record the wait
// and move a manual clock) instead of waiting.
#include <cstdint>
#include <functional>

namespace vclock {

using Sleeper = std::function<void(int64_t ms)>;
void set_sleeper(Sleeper sleeper);  // empty restores real sleeping
void sleep_ms(int64_t ms);

}  // namespace vclock
