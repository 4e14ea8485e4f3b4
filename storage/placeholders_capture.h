#pragma once
// A store service the capture engine calls whose owner is not built yet: the
// name helper of the notes store.
#include <string>
#include <string_view>
#include <vector>

namespace storage {

// placeholder: a line of names split at " and " / " & "; empty until the
// notes store arrives.
std::vector<std::string> split_names(std::string_view text);

}  // namespace storage
