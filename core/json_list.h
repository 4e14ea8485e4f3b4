#pragma once
// Lists kept as JSON text in a column: read back strictly.
#include <string>
#include <string_view>
#include <vector>

namespace jsonx {

// A stored JSON array of strings; empty when the text is not exactly that.
std::vector<std::string> string_list(std::string_view text);

}  // namespace jsonx
