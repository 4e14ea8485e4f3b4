#include "capture/host.h"

namespace capture {

// placeholder: the capture engine owns how page hosts are read.
std::string host_of(std::string_view) { return {}; }

}  // namespace capture
