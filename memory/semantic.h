#pragma once
// The semantic indexing pass: summaries, notes-index items and people are
// embedded in small batches and written to the question index under their
// kind and id, so that the memory search finds them by meaning.
#include <cstddef>
#include <cstdint>

namespace shell {
class App;
}
namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace semantic {

// One pass over the application's store and vector index (nothing while
// either is not registered yet).
void index_pass(shell::App& app);
// One pass: at most 20 summaries, 20 notes-index items and 60 people, one
// embedding request for each kind; now_ms marks the summaries written.
void index_pass(const storage::Storage& store, const vector_store::VectorStore& vectors, int64_t now_ms);

// Embeds the remote memory's waiting document parts in batches of 50 for
// at most 600 s; the number made searchable.
size_t index_remote_parts(const storage::Storage& store, const vector_store::VectorStore& vectors);

}  // namespace semantic
