#include "storage/placeholders_situation.h"

namespace storage {

// placeholder: no situation pass has written a summary.
std::optional<std::string> situation_summary(const Storage&, std::string_view) { return std::nullopt; }
// placeholder: no situation pass has read a next step.
std::vector<SituationNext> situation_next_for(const Storage&, std::string_view, int64_t) { return {}; }

}  // namespace storage
