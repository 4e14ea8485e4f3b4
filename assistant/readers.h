#pragma once
// Small readers used inside tool results: the names a typing call asks to
// mention.
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace screen_look {

// The trimmed, non-empty strings of the "mention" array in order, at most
// `wanted`; nothing when the member is missing (null pointer) or not an array.
std::vector<std::string> mention_names(const nlohmann::json* mention, size_t wanted);

}  // namespace screen_look
