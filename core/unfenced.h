#pragma once
// A model's JSON reply with the code fences at its very ends taken off.
#include <string>
#include <string_view>

namespace jsonx {

// The reply trimmed, without every leading "```json", then every leading
// and trailing "```", and trimmed again. Only fences at the very ends go:
// prose before a fence stays.
std::string unfenced(std::string_view model_reply);

}  // namespace jsonx
