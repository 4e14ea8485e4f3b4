#pragma once
// Loop-engine rules the loop store uses, until the loop engine arrives.
#include <string_view>

namespace resolution {

// Whether quoted text a matches a loop's request b: content-word overlap of
// at least half, measured on a's words (false when a has none).
bool quote_matches_request(std::string_view a, std::string_view b);

// placeholder: whether two name labels name the same individual. Until the
// loop engine's rules arrive: equal once trimmed and lower-cased, never for
// an empty label.
bool same_person(std::string_view a, std::string_view b);

}  // namespace resolution
