#pragma once
// The host of a page address as the capture engine records it.
#include <string>
#include <string_view>

namespace capture {

// Lower-cased host without scheme, port and leading "www."; may be empty.
std::string host_of(std::string_view url);

}  // namespace capture
