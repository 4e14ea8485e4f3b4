#pragma once
// One recording written down by the model interface's transcriber.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace openai {

// One WAV recording written down (blocking, up to 180 s): the user's own
// key, else the back end; the audio's length is read from the WAV header.
Result<std::string> transcribe_audio(std::string wav, std::optional<std::string> language, std::string_view model,
                                     std::optional<std::string> prompt);

}  // namespace openai
