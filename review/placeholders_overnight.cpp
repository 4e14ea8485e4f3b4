#include "review/placeholders_overnight.h"

namespace watches {
// placeholder: no readings.
std::vector<BriefingLine> briefing_lines(const storage::Storage&, int64_t) { return {}; }
}  // namespace watches
