#include "storage/placeholders_capture.h"

namespace storage {

// placeholder: replaced by the social store.
void record_social_posts(const Storage&, const std::vector<social::XPost>&, std::string_view,
                         const std::optional<std::string>&, int64_t) {}

// placeholder: replaced by the notes store.
std::vector<std::string> split_names(std::string_view) { return {}; }

}  // namespace storage
