#pragma once
// Percent-encoding for URL queries, as the gateway, the relay and the Google
// readers write them, and the strict decoding of a URL path.
#include <optional>
#include <string>
#include <string_view>

namespace line {

// Percent-encoding for URL queries: ASCII letters, digits and "-", ".",
// "_", "~" stay; every other byte becomes "%" and two upper-case hex digits.
std::string url_encode(std::string_view text);
// Every "%" followed by two hex digits becomes that byte, the rest stays
// ("+" too); none when a "%" is not followed so.
std::optional<std::string> url_decode_strict(std::string_view text);

}  // namespace line
