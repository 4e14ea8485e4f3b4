#pragma once
// The hybrid search of captured events: full-text keyword search and
// vector search fused with recency into one diverse list, with a time
// period read from the query, and its `hybrid_search` command.
#include <cstdint>
#include <string_view>
#include <vector>

#include "commands/registry.h"
#include "memory/memory_search.h"
#include "storage/events/events.h"

namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace commands {

void register_hybrid_search(Registry& r);

// At most 30 events, best first: the query's period searched first, the
// whole memory when the period holds nothing.
std::vector<storage::Event> hybrid_search_impl(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                               std::string_view query, int64_t now_ms);

// At most 30 events, best first, for the query and options; none for a
// blank query or when the query cannot be embedded.
std::vector<storage::Event> hybrid_events(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                          std::string_view query, const memory_search::EventSearchOptions& options);

}  // namespace commands
