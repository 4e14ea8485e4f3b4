// The memory search of a question beside the ask road's other reads.
#include "commands/ask_memory.h"

#include <exception>
#include <string>

#include "core/log.h"

namespace commands {

MemoryRead MemoryRead::start(bool wanted, const storage::Storage& db, const vector_store::VectorStore& vectors,
                             std::string_view query, int64_t now_ms) {
  MemoryRead read;
  if (!wanted) return read;
  try {
    read.searching_ = std::async(std::launch::async, [&db, &vectors, q = std::string(query), now_ms] {
      return memory_search::search(db, vectors, q, now_ms);
    });
  } catch (const std::exception& e) {
    // Without a thread the answer goes on without the memory result.
    vlog::info("ask", "memory search could not start: {}", e.what());
  }
  return read;
}

std::optional<memory_search::FusedSearch> MemoryRead::result() {
  if (!searching_.valid()) return std::nullopt;
  try {
    return searching_.get();
  } catch (const std::exception& e) {
    vlog::info("ask", "memory search failed: {}", e.what());
  }
  return std::nullopt;
}

}  // namespace commands
