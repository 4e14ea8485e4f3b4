#pragma once
// The memory's links. Memory edges join remembered things (a person, a
// workstream, an episode, a meeting, a loop, a world entity, the user) by a
// named relation whose strength fades with time and recovers with use;
// spreading activation ranks what is related to a thing. Entity edges are
// evidenced statements between two world entities read from summaries and
// meeting transcripts.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

struct sqlite3;

namespace storage {

class Storage;

// A remembered thing: its kind ("person", "workstream", "episode",
// "meeting", "task", "entity", "me") and id. An entity's id is its name and
// kind joined by "|"; the user is ("me", "me").
struct NodeRef {
  std::string kind;
  std::string id;
  bool operator==(const NodeRef&) const = default;
  auto operator<=>(const NodeRef&) const = default;
};

// One memory edge as read for ranking, with its strength at reading time.
struct MemoryEdge {
  std::string src_kind, src_id, dst_kind, dst_id, relation;
  double strength = 0;
  int64_t reinforced = 0;
  int64_t last_seen_at = 0;
};

// Stability of a new edge, and the least after a reinforcement (3 days).
inline constexpr double kInitialStability = 259'200'000.0;
// The most stability a reinforcement gives (180 days).
inline constexpr double kStabilityCap = 15'552'000'000.0;
// Edges weaker than this are not read for ranking.
inline constexpr double kReadFloor = 0.08;

// exp(-(now - last_seen_at) / stability), at most 1 (a sighting in the
// future counts as now); 0 for a stability of 0 or less.
double edge_strength(double stability, int64_t last_seen_at, int64_t now);

// Creates the edge (stability 3 days) or reinforces it: the stability grows
// by 0.6 x weight of itself plus half the weighted gap since the last
// sighting, held between 3 and 180 days. Errors are dropped.
void reinforce_edge(const Storage& store, const NodeRef& src, const NodeRef& dst, std::string_view relation,
                    int64_t seen_at, double weight);

// The edges at a node at least as strong as the read floor, strongest
// first (equal strengths keep the order read); empty on a database error.
std::vector<MemoryEdge> edges_touching(const Storage& store, std::string_view kind, std::string_view id, int64_t now);

// Spreading activation from the seeds over `hops` hops (0.6 per hop times
// the edge's strength), the `limit` most activated nodes first; the seeds
// themselves never appear.
std::vector<std::pair<NodeRef, double>> activate(const Storage& store, const std::vector<NodeRef>& seeds, size_t hops,
                                                 size_t limit, int64_t now);

// Whether the thing a node stands for still exists in a usable state (an
// open loop, a kept meeting, ...); false on a database error.
bool edge_endpoint_live(const Storage& store, std::string_view kind, std::string_view id);

// Deletes edges of stability under 5 days, unseen for 30 days and now
// weaker than 0.02; how many were chosen (0 when the read fails).
int64_t prune_forgotten_edges(const Storage& store, int64_t now);

// Records a statement between two known entities (any letter case of their
// names): the first sighting is tentative, a sighting from a second source
// confirms it. False when either end is not a known entity.
bool record_entity_edge(const Storage& store, std::string_view subject, std::string_view object,
                        std::string_view relation, std::string_view evidence, std::string_view source_kind,
                        std::string_view source_id);

// Deletes statements whose subject or object no entity is named any longer
// (ASCII case ignored); how many (0 on failure).
int64_t prune_dangling_edges(const Storage& store);

// Remembers that a summary was read for statements.
void mark_edges_scanned(const Storage& store, int64_t summary_id);

}  // namespace storage

namespace storage::held {

// One memory edge at a node as a forget preview shows it.
struct EdgeAtNode {
  NodeRef other;     // the far end
  std::string line;  // "{title of the far end} ({kind}, {relation}, {strength}%)"
};

// On a held connection: every edge at the node, newest sighting first,
// faded ones too; the database's error text on failure.
Result<std::vector<EdgeAtNode>> edges_at_node(sqlite3* conn, std::string_view kind, std::string_view id, int64_t now);
// The same, the lines only.
Result<std::vector<std::string>> edges_of_node(sqlite3* conn, std::string_view kind, std::string_view id, int64_t now);

}  // namespace storage::held
