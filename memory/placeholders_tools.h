#pragma once
// The learned procedures the how-they-work tool ranks, until procedures
// arrive.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace procedural {

struct Ranked {
  std::string id;
  std::string line;  // the procedure with its evidence, as one line
};

// placeholder: the active procedures most relevant to the query, best first.
Result<std::vector<Ranked>> rank(const storage::Storage& store, std::string_view query,
                                 const std::optional<std::vector<float>>& query_vector,
                                 const std::optional<std::string>& person_id, int64_t now, size_t limit);
// placeholder: records one use of each procedure on a surface.
void record_uses(const storage::Storage& store, const std::vector<std::string>& ids, std::string_view surface);

}  // namespace procedural
