#pragma once
// The readable text of a captured page.
#include <string>
#include <string_view>

namespace storage {

// The text without "URL: " lines, trimmed, at most 600 characters.
std::string clean_page_text(std::string_view text);

}  // namespace storage
