#pragma once
// The agents' Library as the connector tool needs it: file references in a
// tool call's arguments replaced by the files they name.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace library {

// placeholder: no Library yet, so every "library:" reference is refused and never sent on.
std::optional<std::string> fill_library_refs(jsonx::json& args, std::string_view agent);

}  // namespace library
