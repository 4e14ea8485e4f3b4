#include "meetings/placeholders_assist.h"

namespace situation {
// placeholder: no situation pass is queued.
void trigger_after_meeting(const storage::Storage&, std::string_view, const std::vector<std::string>&) {}
// placeholder: replaced by the situation pass.
void after_message(const storage::Storage&, std::string_view, std::string_view, bool) {}
}  // namespace situation
