#include "memory/placeholders_prompts.h"

namespace person_card {
// placeholder: no card is rebuilt.
void refresh_if_stale(const storage::Storage&, std::string_view, int64_t) {}
// placeholder: no card is known.
std::string card_block(const storage::Storage&, std::string_view) { return {}; }
}  // namespace person_card

