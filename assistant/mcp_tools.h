#pragma once
// The memory tools that connected AI tools call through the socket: the
// name check, the export policy and the usage mark around them, the four
// written for outside readers (search_memory, read_memory, recent_notes,
// recent_activity) and the one-line forms of what they list.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/export_policy.h"
#include "core/json.h"
#include "storage/episodes/episodes.h"
#include "storage/notes/notes.h"

namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}
namespace memory_search {
struct MemoryHit;
}

namespace mcp_tools {

inline constexpr std::array<std::string_view, 10> NAMES = {
    "mail",          "calendar",      "documents",    "read_memory",     "recent_notes",
    "search_memory", "lookup_person", "how_they_work", "recent_activity", "related_memories"};

inline constexpr size_t kCutChars = 24000;

// A tool's answer text, and whether it refuses the call (an unknown tool,
// a period it cannot read, a member it needs) rather than answering it.
struct Answer {
  std::string text;
  bool refused = false;
};

// Runs one tool for a connected app; every problem is an answer text.
Answer run(const storage::Storage& store, const vector_store::VectorStore& vectors, std::string_view name,
           const jsonx::json& args, export_::ExportPolicy policy, int64_t now_ms);

std::string search_memory(const storage::Storage& store, const vector_store::VectorStore& vectors,
                          const jsonx::json& args, int64_t now_ms);
Answer search_memory_answer(const storage::Storage& store, const vector_store::VectorStore& vectors,
                            const jsonx::json& args, int64_t now_ms);
// The item a ref ("kind:id", trimmed) names, in full.
std::string read_memory(const storage::Storage& store, std::string_view ref);
// The same, refused when the ref is no ref (no colon, or a kind it does not
// know); an item no longer stored is an answer.
Answer read_memory_answer(const storage::Storage& store, std::string_view ref);

// At most 24000 characters, then a note that the rest was cut.
std::string cut_long(std::string_view text);

// "- 4 Mar 09:30 (25 min) [work] Budget review  (ref: episode:e81)", then
// the summary on an indented line when there is one.
std::string episode_line(const storage::Episode& episode);
// Two lines: day, label, title, people and ref; then the text's first 300
// characters.
std::string note_line(const storage::RecentNote& item);
// "- [kind] readable name (association 73%)".
std::string association_line(const storage::Storage& store, std::string_view kind, std::string_view id, double weight);

// How a search hit reads for an outside reader (hit, running number, query
// terms, most characters, flag). The command bodies' writer, handed in at
// start-up; unset, the memory search's own line.
using HitText = std::function<std::string(const memory_search::MemoryHit& hit, size_t number,
                                          const std::vector<std::string>& terms, size_t max_chars, bool flag)>;
void set_hit_text(HitText writer);

}  // namespace mcp_tools
