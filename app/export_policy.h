#pragma once
// Number masking of the export policy. (`export` is a C++ keyword, hence the
// trailing underscore.)
#include <string>
#include <string_view>

namespace export_ {

// The text without U+00A0 and the bidirectional marks U+202A..U+202E.
std::string strip_invisible(std::string_view text);

// Masks numbers of 7 or more digits as "[number ending NN]" (phone_aware
// off: every such number that is not a date). With phone_aware on, only
// phone-like numbers get "[number ending NN]", other numbers of 13 or more
// digits "[long number ending NN]", and the rest stay.
std::string mask_numbers(std::string_view text, bool phone_aware);

}  // namespace export_
