#pragma once
// The line that tells a model what time it is where the user is; every
// prompt that reads relative dates starts with it.
#include <cstdint>
#include <string>

namespace commands {

// "NOW: {local time} (UTC{offset}).\n\n", the time as
// "%A %-d %B %Y, %-I:%M %p"; empty when the time is out of range.
std::string now_line(int64_t now_ms);

}  // namespace commands
