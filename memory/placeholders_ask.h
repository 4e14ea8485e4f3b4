#pragma once
// Portrait, persona and procedure services the Ask prompt reads that are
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

namespace procedural {
// placeholder: the learned procedures block for an Ask question.
std::string block_for_ask(const storage::Storage& db, std::string_view question,
                          const std::optional<std::vector<float>>& query_vector, size_t limit);
// placeholder: the learned procedures block for help with a task or chat.
std::string block_for_task_help(const storage::Storage& db, std::string_view question, size_t limit,
                                std::string_view context);
}  // namespace procedural
