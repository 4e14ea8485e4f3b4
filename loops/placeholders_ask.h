#pragma once
// The briefing writer the routed ask calls, until it arrives.
#include <string>
#include <string_view>

#include "core/result.h"

namespace deliberation {
// placeholder: the spoken brief from the situation report.
Result<std::string> synthesize_briefing(std::string_view report);
}  // namespace deliberation
