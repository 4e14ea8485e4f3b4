#pragma once
// Percent-encoding for URL queries, as the gateway, the relay and the Google
// readers write them.
#include <string>
#include <string_view>

namespace line {

// Percent-encoding for URL queries: ASCII letters, digits and "-", ".",
// "_", "~" stay; every other byte becomes "%" and two upper-case hex digits.
std::string url_encode(std::string_view text);

}  // namespace line
