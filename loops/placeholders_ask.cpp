#include "loops/placeholders_ask.h"

namespace deliberation {
// placeholder: no brief writer yet; callers read out the situation items.
Result<std::string> synthesize_briefing(std::string_view) { return fail("the briefing writer is not available yet"); }
}  // namespace deliberation
