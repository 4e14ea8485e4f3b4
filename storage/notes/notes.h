#pragma once
// The notes store's text labels of times: the local clock time and the
// local day, as prompts and digests show them.
#include <cstdint>
#include <string>

namespace storage {

// Local "%H:%M" of an epoch-ms time; empty when out of range.
std::string time_label(int64_t ms);

// Local day and abbreviated month of an epoch-ms time ("7 Mar"); empty when
// out of range.
std::string day_label(int64_t ms);

}  // namespace storage
