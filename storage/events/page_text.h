#pragma once
// The readable text of a captured page.
#include <string>
#include <string_view>

namespace storage {

// A screen page's text without its "URL: " lines, trimmed, at most 600
// characters.
std::string page_excerpt(std::string_view page);

}  // namespace storage
