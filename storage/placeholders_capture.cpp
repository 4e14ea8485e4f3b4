#include "storage/placeholders_capture.h"

namespace storage {

// placeholder: replaced by the notes store.
std::vector<std::string> split_names(std::string_view) { return {}; }

}  // namespace storage
