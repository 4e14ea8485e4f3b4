#pragma once
// Plain base64 with padding: pictures handed to the model and to the pages as
// data URLs, and read back from them.
#include <optional>
#include <string>
#include <string_view>

namespace look {

std::string base64(std::string_view bytes);
// None when the text is not whole base64 (its length not a multiple of 4,
// or a character outside the alphabet).
std::optional<std::string> unbase64(std::string_view text);

}  // namespace look
