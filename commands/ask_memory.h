#pragma once
// The ask road's memory read: the memory search of a question, run on a
// thread of its own so the other reads (Google) go on meanwhile.
#include <cstdint>
#include <future>
#include <optional>
#include <string_view>

#include "memory/memory_search.h"

namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace commands {

class MemoryRead {
 public:
  // Starts the search for `query` when `wanted`; without a thread the
  // answer goes on without the memory result. The store and the vectors
  // must outlive result().
  static MemoryRead start(bool wanted, const storage::Storage& db, const vector_store::VectorStore& vectors,
                          std::string_view query, int64_t now_ms);
  // Waits for the search: its result, or none when it was not wanted, did
  // not start or failed.
  std::optional<memory_search::FusedSearch> result();

 private:
  std::future<memory_search::FusedSearch> searching_;
};

}  // namespace commands
