#pragma once
// Whether a heard sentence addresses Nimbo ("hey nimbo, ..."), and which
// words were meant for it: pure text rules for the wake-word ear.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace speech {

// The words after the address, or none when the text does not address
// Nimbo. Empty for an address alone ("hey nimbo").
std::optional<std::string> addressed_rest(std::string_view text);
// Whether one lower-case word names Nimbo, allowing one misheard letter.
bool is_wake_name(std::string_view word);
// True at index 0; else whether the word before `index` is a filler.
bool after_filler(const std::vector<std::string>& words, size_t index);
// Whether a word starts like a wake phrase (for the near-miss log label).
bool wake_shaped(std::string_view word);

}  // namespace speech
