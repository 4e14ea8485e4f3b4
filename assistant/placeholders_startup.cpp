#include "assistant/placeholders_startup.h"

namespace agent {
// placeholder: no fillers are prepared.
void prepare_fillers(std::string_view) {}
}  // namespace agent
