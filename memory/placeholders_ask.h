#pragma once
// Portrait and persona services the Ask prompt reads that are
// not built yet.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace storage {
class Storage;
}


namespace profile {
// placeholder: the current profile (text, generated_at), or none.
std::optional<std::pair<std::string, int64_t>> current(const storage::Storage& db);
}  // namespace profile

