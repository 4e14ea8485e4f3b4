#include "meetings/placeholders_ask.h"

namespace briefing {
// placeholder: nothing is recorded yet.
void record_briefed(const storage::Storage&, const std::vector<SituationItem>&, std::string_view, int64_t) {}
}  // namespace briefing
