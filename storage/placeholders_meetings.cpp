#include "storage/placeholders_meetings.h"

namespace storage {

// placeholder: replaced by the notes store.
std::optional<std::string> meet_title_subject(std::string_view) { return std::nullopt; }
// placeholder: replaced by the notes store.
std::vector<std::string> names_from_title(std::string_view) { return {}; }

}  // namespace storage
