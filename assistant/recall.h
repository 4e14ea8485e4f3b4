#pragma once
// An agent asking the app's memory a question.
#include <string>
#include <string_view>

namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace agents {

// The memory search's answer text for the query (at most 8 hits); the use
// is counted as an "agent_recall" mark.
std::string recall(const storage::Storage& store, const vector_store::VectorStore& vectors, std::string_view query);

}  // namespace agents
