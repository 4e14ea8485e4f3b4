// related_memories: what comes to mind around a person or a piece of work,
// by spreading activation over the memory's edges.
#include <fmt/format.h>

#include "assistant/memory_tools.h"
#include "assistant/mcp_tools.h"
#include "core/text.h"
#include "storage/edges/edges.h"
#include "storage/episodes/episodes.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/usage/usage.h"

namespace memory_tools {

std::string related_memories(const storage::Storage& store, std::string_view about, int64_t now, bool reinforce) {
  if (about.empty()) return "related_memories needs something to start from.";
  std::vector<storage::NodeRef> seeds;
  if (auto person = storage::find_person_by_name(store, about)) seeds.push_back({"person", *person});
  for (const auto& w : storage::list_workstreams(store))
    if (text::ascii_iequal(w.title, about) || storage::descriptions_similar(w.title, about))
      seeds.push_back({"workstream", w.id});
  if (seeds.empty()) {
    storage::mark_usage(store, "memory_miss");
    return fmt::format("Nothing in memory is associated with {} yet.", text::shortened(about, kEchoChars));
  }
  const auto activated = storage::activate(store, seeds, 2, 12, now);
  if (activated.empty()) {
    storage::mark_usage(store, "memory_miss");
    return fmt::format("{} is known, but nothing is associated with it yet.", text::shortened(about, kEchoChars));
  }
  // The lines first, then the edges that led to them grow stronger.
  std::string out;
  for (const auto& [node, strength] : activated) {
    out.append(out.empty() ? "" : "\n").append(mcp_tools::association_line(store, node.kind, node.id, strength));
  }
  if (reinforce) {
    for (const auto& seed : seeds) {
      for (const auto& e : storage::edges_touching(store, seed.kind, seed.id, now)) {
        const storage::NodeRef src{e.src_kind, e.src_id}, dst{e.dst_kind, e.dst_id};
        const bool shown = std::ranges::any_of(activated, [&](const auto& a) { return a.first == src || a.first == dst; });
        if (!shown) continue;
        if (!storage::edge_endpoint_live(store, src.kind, src.id) || !storage::edge_endpoint_live(store, dst.kind, dst.id))
          continue;
        storage::reinforce_edge(store, src, dst, e.relation, now, 0.25);
      }
    }
  }
  return out;
}

}  // namespace memory_tools
