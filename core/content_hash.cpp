// The stored content hash of a text.
#include "core/content_hash.h"

#include "core/hash.h"

namespace capture {
std::string content_hash(std::string_view text) { return vhash::hex16(vhash::siphash13_str(text)); }
}  // namespace capture
