#pragma once
// The stored content hash of a text, the one key that captured events, mail
// and notes are told apart by.
#include <string>
#include <string_view>

namespace capture {
// SipHash-1-3 (zero keys) of the text's bytes and one 0xFF byte, as 16
// lower-case hex digits. Stored and compared across runs: never change it.
std::string content_hash(std::string_view text);
}  // namespace capture
