#pragma once
// Person-card and learned-writing blocks that the drafting prompts read,
// until the portrait and procedure subsystems supply them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage {
class Storage;
}

namespace person_card {
// placeholder: rebuilds the person's card when it is missing or stale.
void refresh_if_stale(const storage::Storage& store, std::string_view name, int64_t now);
// placeholder: the person's card as a prompt block ("THEIR CARD: ...").
std::string card_block(const storage::Storage& store, std::string_view name);
}  // namespace person_card

namespace procedural {
// placeholder: the "HOW THEY WRITE" block of the user's learned writing.
std::string block_for_dictation(const storage::Storage& store);
// placeholder: the learned procedures that bear on a text, one line each.
std::vector<std::string> block_for_review(const storage::Storage& store, std::string_view text,
                                          const std::optional<std::string>& person_id, size_t limit,
                                          std::string_view surface);
}  // namespace procedural
