// Memory edges with their fading strength and spreading activation, and the
// statements between world entities.
#include "storage/edges/edges.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "storage/episodes/episodes.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/world/world.h"

namespace storage {

namespace {

constexpr double kGrowth = 0.6;
constexpr double kSpacing = 0.5;
constexpr double kPruneStability = 432'000'000.0;  // 5 days
constexpr int64_t kPruneAge = 2'592'000'000;       // 30 days
constexpr double kPruneFloor = 0.02;
constexpr double kHopDecay = 0.6;

constexpr const char* kAtNode = "(src_kind = ?1 AND src_id = ?2) OR (dst_kind = ?1 AND dst_id = ?2)";

// The far end of an edge seen from a node.
NodeRef far_end(std::string_view kind, std::string_view id, const MemoryEdge& e) {
  if (e.src_kind == kind && e.src_id == id) return {e.dst_kind, e.dst_id};
  return {e.src_kind, e.src_id};
}

}  // namespace

double edge_strength(double stability, int64_t last_seen_at, int64_t now) {
  if (!(stability > 0)) return 0;
  double age = static_cast<double>(std::max<int64_t>(0, saturating_add(now, -last_seen_at)));
  return std::min(1.0, std::exp(-age / stability));
}

void reinforce_edge(const Storage& store, const NodeRef& src, const NodeRef& dst, std::string_view relation,
                    int64_t seen_at, double weight) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto bind_key = [&](sql::Stmt& st) {
    st.bind(1, src.kind);
    st.bind(2, src.id);
    st.bind(3, dst.kind);
    st.bind(4, dst.id);
    st.bind(5, relation);
  };
  constexpr const char* kKey = "src_kind = ?1 AND src_id = ?2 AND dst_kind = ?3 AND dst_id = ?4 AND relation = ?5";
  if (auto st = sql::prepare(conn, fmt::format("SELECT stability, last_seen_at FROM memory_edges WHERE {}", kKey))) {
    bind_key(*st);
    if (st->step() == SQLITE_ROW) {
      double stability = sqlite3_column_double(st->raw(), 0);
      int64_t last = st->int64(1);
      double gap = static_cast<double>(std::max<int64_t>(0, saturating_add(seen_at, -last)));
      double next = std::clamp(stability * (1 + kGrowth * weight) + kSpacing * weight * gap, kInitialStability,
                               kStabilityCap);
      held::run_ignoring(conn,
                         fmt::format("UPDATE memory_edges SET stability = ?6, reinforced = reinforced + 1, "
                                     "last_seen_at = MAX(last_seen_at, ?7) WHERE {}",
                                     kKey),
                         [&](sql::Stmt& u) {
                           bind_key(u);
                           sqlite3_bind_double(u.raw(), 6, next);
                           u.bind(7, seen_at);
                         });
      return;
    }
  }
  held::run_ignoring(conn,
                     "INSERT INTO memory_edges (src_kind, src_id, dst_kind, dst_id, relation, stability, reinforced, "
                     "first_seen_at, last_seen_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?7)",
                     [&](sql::Stmt& st) {
                       bind_key(st);
                       sqlite3_bind_double(st.raw(), 6, kInitialStability);
                       st.bind(7, seen_at);
                     });
}

std::vector<MemoryEdge> edges_touching(const Storage& store, std::string_view kind, std::string_view id, int64_t now) {
  std::vector<MemoryEdge> out;
  {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(), fmt::format("SELECT src_kind, src_id, dst_kind, dst_id, relation, stability, "
                                                     "reinforced, last_seen_at FROM memory_edges WHERE {}",
                                                     kAtNode));
    if (!st) return out;
    st->bind(1, kind);
    st->bind(2, id);
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      RowReader r{*st};
      MemoryEdge e{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), 0, r.integer(6), r.integer(7)};
      int stability_type = r.type(5);
      if (!r.ok || (stability_type != SQLITE_FLOAT && stability_type != SQLITE_INTEGER)) continue;
      e.strength = edge_strength(sqlite3_column_double(st->raw(), 5), e.last_seen_at, now);
      if (e.strength >= kReadFloor) out.push_back(std::move(e));
    }
    if (rc != SQLITE_DONE) return {};
  }
  std::stable_sort(out.begin(), out.end(), [](const MemoryEdge& a, const MemoryEdge& b) { return a.strength > b.strength; });
  return out;
}

std::vector<std::pair<NodeRef, double>> activate(const Storage& store, const std::vector<NodeRef>& seeds, size_t hops,
                                                 size_t limit, int64_t now) {
  // Entries in the order first reached, so equal activations come out in
  // a stable order.
  std::vector<std::pair<NodeRef, double>> reached;
  std::map<NodeRef, size_t> index;
  std::vector<std::pair<NodeRef, double>> frontier;
  for (const auto& s : seeds) frontier.emplace_back(s, 1.0);
  for (size_t hop = 0; hop < hops; ++hop) {
    std::vector<std::pair<NodeRef, double>> next;
    for (const auto& [node, a] : frontier) {
      for (const auto& e : edges_touching(store, node.kind, node.id, now)) {
        NodeRef other = far_end(node.kind, node.id, e);
        if (std::find(seeds.begin(), seeds.end(), other) != seeds.end()) continue;
        double c = kHopDecay * e.strength * a;
        auto [it, fresh] = index.try_emplace(other, reached.size());
        if (fresh) reached.emplace_back(other, 0.0);
        double& stored = reached[it->second].second;
        if (c > stored) {
          stored = c;
          next.emplace_back(other, c);
        }
      }
    }
    frontier = std::move(next);
  }
  std::stable_sort(reached.begin(), reached.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (reached.size() > limit) reached.resize(limit);
  return reached;
}

bool edge_endpoint_live(const Storage& store, std::string_view kind, std::string_view id) {
  if (kind == "me") return true;
  std::string first(id), second;
  const char* query = kind == "person"       ? "SELECT 1 FROM people WHERE id = ?1"
                      : kind == "task"       ? "SELECT 1 FROM tasks WHERE id = ?1 AND status = 'open'"
                      : kind == "meeting"    ? "SELECT 1 FROM meeting_notes WHERE id = ?1 AND dropped = 0"
                      : kind == "episode"    ? "SELECT 1 FROM episodes WHERE id = ?1"
                      : kind == "workstream" ? "SELECT 1 FROM workstreams WHERE id = ?1"
                      : kind == "entity" ? "SELECT 1 FROM world_entities WHERE name = ?1 COLLATE NOCASE AND kind = ?2"
                                         : nullptr;
  if (!query) return false;
  if (kind == "entity") {
    auto bar = id.find('|');
    if (bar == std::string_view::npos) return false;
    first = std::string(id.substr(0, bar));
    second = std::string(id.substr(bar + 1));
  }
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), query);
  if (!st) return false;
  st->bind(1, first);
  if (kind == "entity") st->bind(2, second);
  return st->step() == SQLITE_ROW;
}

int64_t prune_forgotten_edges(const Storage& store, int64_t now) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  std::vector<int64_t> chosen;
  {
    auto st = sql::prepare(conn,
                           "SELECT id, stability, last_seen_at, first_seen_at FROM memory_edges "
                           "WHERE stability < ?1 AND last_seen_at < ?2");
    if (!st) return 0;
    sqlite3_bind_double(st->raw(), 1, kPruneStability);
    st->bind(2, saturating_add(now, -kPruneAge));
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      RowReader r{*st};
      int64_t id = r.integer(0);
      int64_t last = r.integer(2);
      if (!r.ok) continue;
      if (edge_strength(sqlite3_column_double(st->raw(), 1), last, now) < kPruneFloor) chosen.push_back(id);
    }
    if (rc != SQLITE_DONE) return 0;
  }
  for (int64_t id : chosen)
    held::run_ignoring(conn, "DELETE FROM memory_edges WHERE id = ?1", [&](sql::Stmt& st) { st.bind(1, id); });
  return static_cast<int64_t>(chosen.size());
}

bool record_entity_edge(const Storage& store, std::string_view subject, std::string_view object,
                        std::string_view relation, std::string_view evidence, std::string_view source_kind,
                        std::string_view source_id) {
  const int64_t now = now_ms_checked();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  if (!held::entity_name_known(conn, subject) || !held::entity_name_known(conn, object)) return false;
  held::run_ignoring(
      conn,
      "INSERT INTO entity_edges (subject, object, relation, evidence, source_kind, source_id, observation_count, "
      "confidence, first_seen_at, last_seen_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 'tentative', ?7, ?7) "
      "ON CONFLICT(subject COLLATE NOCASE, object COLLATE NOCASE, relation COLLATE NOCASE) DO UPDATE SET "
      "last_seen_at = ?7, "
      "observation_count = observation_count + (source_id != excluded.source_id), "
      "confidence = CASE WHEN observation_count + (source_id != excluded.source_id) >= 2 "
      "THEN 'confirmed' ELSE 'tentative' END",
      [&](sql::Stmt& st) {
        st.bind(1, subject);
        st.bind(2, object);
        st.bind(3, relation);
        st.bind(4, evidence);
        st.bind(5, source_kind);
        st.bind(6, source_id);
        st.bind(7, now);
      });
  return true;
}

int64_t prune_dangling_edges(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  // The membership test ignores ASCII case, as entity names are unique.
  return held::run_ignoring(guard.conn(),
                            "DELETE FROM entity_edges "
                            "WHERE subject COLLATE NOCASE NOT IN (SELECT name FROM world_entities) "
                            "OR object COLLATE NOCASE NOT IN (SELECT name FROM world_entities)");
}

void mark_edges_scanned(const Storage& store, int64_t summary_id) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "INSERT OR IGNORE INTO edge_scanned (value) VALUES (?1)",
                     [&](sql::Stmt& st) { st.bind(1, summary_id); });
}

}  // namespace storage

namespace storage::held {

Result<std::vector<EdgeAtNode>> edges_at_node(sqlite3* conn, std::string_view kind, std::string_view id, int64_t now) {
  auto st = sql::prepare(conn, fmt::format("SELECT src_kind, src_id, dst_kind, dst_id, relation, stability, "
                                           "last_seen_at FROM memory_edges WHERE {} ORDER BY last_seen_at DESC",
                                           kAtNode));
  if (!st) return fail(st.error());
  st->bind(1, kind);
  st->bind(2, id);
  std::vector<MemoryEdge> edges;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    MemoryEdge e{st->text(0).value_or(""), st->text(1).value_or(""), st->text(2).value_or(""),
                 st->text(3).value_or(""), st->text(4).value_or(""), 0, 0, st->int64(6)};
    e.strength = edge_strength(sqlite3_column_double(st->raw(), 5), e.last_seen_at, now);
    edges.push_back(std::move(e));
  }
  if (rc != SQLITE_DONE) return fail(st->error());
  std::vector<EdgeAtNode> out;
  out.reserve(edges.size());
  for (const auto& e : edges) {
    NodeRef other = far_end(kind, id, e);
    std::string line = fmt::format("{} ({}, {}, {:.0f}%)", memory_item_title(conn, other.kind, other.id), other.kind,
                                   e.relation, 100 * e.strength);
    out.push_back({std::move(other), std::move(line)});
  }
  return out;
}

Result<std::vector<std::string>> edges_of_node(sqlite3* conn, std::string_view kind, std::string_view id, int64_t now) {
  auto edges = TRY(edges_at_node(conn, kind, id, now));
  std::vector<std::string> lines;
  lines.reserve(edges.size());
  for (auto& e : edges) lines.push_back(std::move(e.line));
  return lines;
}

}  // namespace storage::held
