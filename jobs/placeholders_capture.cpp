#include "jobs/placeholders_capture.h"

#include <fmt/format.h>

#include "core/hash.h"

namespace jobs {

// placeholder: replaced by the job system's own helper.
std::string content_hash(std::string_view text) { return fmt::format("{:016x}", vhash::siphash13_str(text)); }

}  // namespace jobs
