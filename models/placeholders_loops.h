#pragma once
// Model calls that the loop store makes before the model gateway is linked in.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace openai {

// placeholder: the model gateway's reasoning call; until it arrives no
// backend is configured, so every call fails.
Result<std::string> require_reasoning_backend(std::string_view system, std::string_view user,
                                              std::optional<std::string_view> format, std::string_view purpose);

}  // namespace openai
