#include "memory/placeholders_ask.h"

namespace profile {
// placeholder: no profile has been written.
std::optional<std::pair<std::string, int64_t>> current(const storage::Storage&) { return std::nullopt; }
}  // namespace profile

namespace procedural {
// placeholder: no procedures are learned yet.
std::string block_for_ask(const storage::Storage&, std::string_view, const std::optional<std::vector<float>>&, size_t) {
  return "";
}
// placeholder: no procedures are learned yet.
std::string block_for_task_help(const storage::Storage&, std::string_view, size_t, std::string_view) { return ""; }
}  // namespace procedural
