#pragma once
// Helpers of the line relay.
#include <string>
#include <string_view>

namespace line {

// Percent-encoding for URL queries: ASCII letters, digits and "-", ".",
// "_", "~" stay; every other byte becomes "%" and two upper-case hex digits.
std::string url_encode(std::string_view text);

}  // namespace line
