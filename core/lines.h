#pragma once
// Lines of a text as the Markdown readers walk them.
#include <string_view>
#include <vector>

namespace text {

// Split at line feeds, a carriage return before one dropped; a text ending
// in a line feed ends with an empty line.
std::vector<std::string_view> lines_of(std::string_view s);
// The text without its trailing Unicode white space.
std::string_view trim_end(std::string_view s);

}  // namespace text
