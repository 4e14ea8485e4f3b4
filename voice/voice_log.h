#pragma once
// The voice agent's diagnostics: each line printed and appended to
// voice.log (private to the user) with the whole seconds since the epoch.
#include <cstdint>
#include <string_view>

#include "core/clock.h"

namespace agent {

// Prints the line and appends "{epoch seconds} {text}" to voice.log; never
// fails its caller. Captured speech must already have gone through
// vlog::content.
void voice_log(std::string_view text);

// "[agent] start +{ms:>5} ms  {label}", ms since the session's start on the
// clock's monotonic scale.
void log_step(const vclock::Clock& clock, int64_t start_ns, std::string_view label);

}  // namespace agent
