#pragma once
// Person-card blocks that the drafting prompts read,
// until the portrait subsystem supplies them.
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

