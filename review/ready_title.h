#pragma once
// The title of an overnight job that left something for the user.
#include <optional>
#include <string>

#include "review/dream.h"

namespace dream {

// The trimmed title when the job was "started" or "drafted"; else none.
std::optional<std::string> ready_title(const Made& made);

}  // namespace dream
