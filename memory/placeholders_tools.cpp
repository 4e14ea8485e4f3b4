#include "memory/placeholders_tools.h"

namespace procedural {
// placeholder: nothing is learned yet.
Result<std::vector<Ranked>> rank(const storage::Storage&, std::string_view, const std::optional<std::vector<float>>&,
                                 const std::optional<std::string>&, int64_t, size_t) {
  return fail("procedures are not in this build yet");
}
// placeholder: no use to record.
void record_uses(const storage::Storage&, const std::vector<std::string>&, std::string_view) {}
}  // namespace procedural
