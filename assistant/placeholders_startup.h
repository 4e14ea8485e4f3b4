#pragma once
// Voice-agent services the start-up calls, until the voice agent arrives.
#include <string_view>

namespace agent {
// placeholder: synthesises the filler phrases of a voice in the background.
void prepare_fillers(std::string_view voice_id);
}  // namespace agent
