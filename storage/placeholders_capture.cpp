#include "storage/placeholders_capture.h"

namespace storage {

// placeholder: replaced by the conversation store.
bool is_self_label(std::string_view) { return false; }

}  // namespace storage
