#pragma once
// Loop-engine rules the loop store uses, until the loop engine arrives.
#include <string_view>

#include "storage/people/people.h"

namespace resolution {

// Whether quoted text a matches a loop's request b: content-word overlap of
// at least half, measured on a's words (false when a has none).
bool quote_matches_request(std::string_view a, std::string_view b);

}  // namespace resolution
