#pragma once
// Job-system helpers the capture engine calls.
#include <cstdint>
#include <string>
#include <string_view>

namespace jobs {

// placeholder: 16 lower-case hexadecimal digits of SipHash-1-3 (zero keys)
// over the text and one byte 0xFF. Stored as the events' content hash, so
// it already gives the job system's exact value.
std::string content_hash(std::string_view text);

}  // namespace jobs
