// An agent's memory question, answered by the memory search tool.
#include "assistant/recall.h"

#include "assistant/mcp_tools.h"
#include "core/clock.h"
#include "storage/usage/usage.h"

namespace agents {

std::string recall(const storage::Storage& store, const vector_store::VectorStore& vectors, std::string_view query) {
  storage::mark_usage(store, "agent_recall");
  return mcp_tools::search_memory(store, vectors, {{"query", std::string(query)}, {"limit", 8}},
                                  vclock::get().now_ms());
}

}  // namespace agents
