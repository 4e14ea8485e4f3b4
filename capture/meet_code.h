#pragma once
// Google Meet codes in text.
#include <string_view>
#include <vector>

namespace conversations {

// The words of a text: maximal runs of ASCII letters, digits, "-" and "_".
std::vector<std::string_view> ascii_words(std::string_view text);

// A lower-cased text holds a word (a run of ASCII letters, digits, "-" and
// "_") that is three groups of a-z letters of 3, 4 and 3 joined by "-".
bool contains_meet_code(std::string_view lower);

}  // namespace conversations
