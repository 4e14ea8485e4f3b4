#pragma once
// Standard base64 with padding (alphabet A-Z a-z 0-9 + /): keys and sealed
// blobs, and pictures handed to the model and the pages as data URLs.
#include <optional>
#include <string>
#include <string_view>

namespace base64 {

std::string encode(std::string_view bytes);
// Strict: none unless the text is exactly what encode gives for some bytes
// (length a multiple of 4, no white space, padding only at the end, the
// unused bits of the last character zero).
std::optional<std::string> decode(std::string_view text);

}  // namespace base64
