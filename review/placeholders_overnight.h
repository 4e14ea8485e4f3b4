#pragma once
// The watched numbers' lines for the brief, until the watches arrive.
#include <cstdint>
#include <vector>

#include "review/briefing_line.h"

namespace storage {
class Storage;
}

namespace watches {
// placeholder: the readings of the watched numbers for the brief; none until
// the watches arrive.
std::vector<BriefingLine> briefing_lines(const storage::Storage& db, int64_t now);
}  // namespace watches
