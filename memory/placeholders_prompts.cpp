#include "memory/placeholders_prompts.h"

namespace person_card {
// placeholder: no card is rebuilt.
void refresh_if_stale(const storage::Storage&, std::string_view, int64_t) {}
// placeholder: no card is known.
std::string card_block(const storage::Storage&, std::string_view) { return {}; }
}  // namespace person_card

namespace procedural {
// placeholder: nothing has been learned.
std::string block_for_dictation(const storage::Storage&) { return {}; }
// placeholder: nothing has been learned.
std::vector<std::string> block_for_review(const storage::Storage&, std::string_view, const std::optional<std::string>&,
                                          size_t, std::string_view) {
  return {};
}
}  // namespace procedural
