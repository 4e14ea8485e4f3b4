// Stand-in for the meeting-code service the loop store calls, until its
// store arrives.
#include "storage/placeholders_loops2.h"

namespace storage {

// placeholder: replaced by the meeting store's call-link reader; until then
// no code is found.
std::optional<std::string> meeting_code_in_task(std::string_view) { return std::nullopt; }

}  // namespace storage
