#pragma once
// Decoding a byte stream that arrives in chunks: how many trailing bytes
// begin a character whose remaining bytes are still to come.
#include <cstddef>
#include <string_view>

namespace text {

// The length (0 to 3) of the longest tail of `bytes` that is the start of a
// well-formed UTF-8 character still missing its last bytes.
size_t incomplete_utf8_tail(std::string_view bytes);

}  // namespace text
