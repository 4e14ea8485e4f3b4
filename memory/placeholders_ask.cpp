#include "memory/placeholders_ask.h"

namespace profile {
// placeholder: no profile has been written.
std::optional<std::pair<std::string, int64_t>> current(const storage::Storage&) { return std::nullopt; }
}  // namespace profile

