// The memory graph the memory page draws: the user in the middle, the
// people and things around them with their open loops (only what reaches
// the user), then workstreams, meetings and the associative links.
#include <functional>
#include <tuple>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "storage/edges/edges.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/world/world.h"

namespace storage {

namespace {

// The first name line that reads as a name: 3 or more bytes with a capital.
std::string user_label(const std::optional<std::string>& identities) {
  if (!identities) return "You";
  for (auto line : held::lines_of(*identities)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string t = text::trim(line);
    if (t.size() < 3) continue;
    for (size_t i = 0; i < t.size();) {
      int32_t c = text::decode_next(t, i);
      if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && text::is_upper(c))) return t;
    }
  }
  return "You";
}

// Runs a read and hands each row to `row`; a failing read adds nothing.
void each_row(sqlite3* conn, std::string_view query, const std::function<void(RowReader&)>& row) {
  auto st = sql::prepare(conn, query);
  if (!st) return;
  while (st->step() == SQLITE_ROW) {
    RowReader r{*st};
    row(r);
  }
}

}  // namespace

jsonx::ordered_json memory_graph_json(const MemoryGraph& g) {
  jsonx::ordered_json nodes = jsonx::ordered_json::array(), links = jsonx::ordered_json::array();
  for (const auto& n : g.nodes) {
    jsonx::ordered_json j;
    j["id"] = n.id;
    j["label"] = n.label;
    j["kind"] = n.kind;
    j["detail"] = n.detail;
    j["person_id"] = jsonx::or_null(n.person_id);
    nodes.push_back(std::move(j));
  }
  for (const auto& l : g.links) {
    jsonx::ordered_json j;
    j["source"] = l.source;
    j["target"] = l.target;
    j["label"] = l.label;
    j["kind"] = l.kind;
    j["strong"] = l.strong;
    j["strength"] = l.strength;
    links.push_back(std::move(j));
  }
  jsonx::ordered_json j;
  j["nodes"] = std::move(nodes);
  j["links"] = std::move(links);
  j["unconnected"] = g.unconnected;
  return j;
}

MemoryGraph memory_graph(const Storage& store) {
  MemoryGraph g;
  g.nodes.push_back({"me", user_label(store.get_string_setting("self_identities")), "me", "", std::nullopt});

  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  std::unordered_set<std::string> entity_people;
  std::vector<size_t> projects;
  each_row(conn, "SELECT name, kind, coalesce(summary,''), status, person_id FROM world_entities", [&](RowReader& r) {
    std::string name = r.text(0), kind = r.text(1), summary = r.text(2);
    auto status = r.opt_text(3);
    auto person = r.opt_text(4);
    if (!r.ok) return;
    if (person) entity_people.insert(*person);
    if (kind == "project") projects.push_back(g.nodes.size());
    g.nodes.push_back({"e:" + name, name, kind, status.value_or(summary), person});
  });

  const auto known = held::known_person_ids(store, conn);
  each_row(conn, "SELECT id, display_name FROM people WHERE kind = 'person'", [&](RowReader& r) {
    std::string id = r.text(0), name = r.text(1);
    if (!r.ok || !known.contains(id) || entity_people.contains(id)) return;
    g.nodes.push_back({"p:" + id, name, "person", "", id});
  });

  std::map<std::string, std::string> person_node;
  for (const auto& n : g.nodes)
    if (n.person_id) person_node[*n.person_id] = n.id;
  for (const auto& [person, node] : person_node) {
    auto relation = settled_fact_for_conn(conn, person, "relation");
    if (relation)
      g.links.push_back({"me", node, relation->value, "relation", true, 1.0});
    else
      g.links.push_back({"me", node, "talks with", "relation", false, 0.5});
  }
  for (size_t i : projects) g.links.push_back({"me", g.nodes[i].id, "works on", "relation", true, 1.0});

  each_row(conn, "SELECT w.name, w.kind, w.learned_from FROM world_entities w WHERE w.learned_from IS NOT NULL",
           [&](RowReader& r) {
             std::string name = r.text(0), from = r.text(2);
             if (!r.ok) return;
             auto it = person_node.find(from);
             if (it == person_node.end() || it->second == "e:" + name) return;
             g.links.push_back({it->second, "e:" + name, "came up with", "mention", false, 0.4});
           });

  each_row(conn, "SELECT subject, object, relation, confidence FROM entity_edges WHERE superseded_by IS NULL",
           [&](RowReader& r) {
             std::string subject = r.text(0), object = r.text(1), relation = r.text(2), confidence = r.text(3);
             if (!r.ok) return;
             bool firm = confidence != "tentative";
             g.links.push_back({"e:" + subject, "e:" + object, relation, "relation", firm, firm ? 1.0 : 0.5});
           });

  std::unordered_map<std::string, std::string> by_label;
  for (const auto& n : g.nodes) by_label[text::to_lower(n.label)] = n.id;
  each_row(conn, "SELECT id, description, contact, kind FROM tasks WHERE status = 'open'", [&](RowReader& r) {
    std::string id = r.text(0), description = r.text(1);
    auto contact = r.opt_text(2);
    std::string kind = r.text(3);
    if (!r.ok) return;
    std::string from = "me";
    if (contact)
      if (auto it = by_label.find(text::to_lower(*contact)); it != by_label.end()) from = it->second;
    g.nodes.push_back({"t:" + id, description, "task", "", std::nullopt});
    g.links.push_back({from, "t:" + id, kind == "reply" ? "awaiting your reply" : "open with", "task", false, 0.5});
  });

  // Only what has a path to the user stays.
  std::unordered_map<std::string, std::vector<std::string>> next;
  for (const auto& l : g.links) {
    next[l.source].push_back(l.target);
    next[l.target].push_back(l.source);
  }
  std::unordered_set<std::string> reached{"me"};
  std::vector<std::string> stack{"me"};
  while (!stack.empty()) {
    std::string at = std::move(stack.back());
    stack.pop_back();
    for (const auto& n : next[at])
      if (reached.insert(n).second) stack.push_back(n);
  }
  std::vector<GraphNode> kept;
  for (auto& n : g.nodes)
    if (reached.contains(n.id)) kept.push_back(std::move(n));
  g.unconnected = g.nodes.size() - kept.size();
  g.nodes = std::move(kept);

  each_row(conn, "SELECT id, title, status, summary FROM workstreams", [&](RowReader& r) {
    std::string id = r.text(0), title = r.text(1), status = r.text(2);
    auto summary = r.opt_text(3);
    if (!r.ok) return;
    g.nodes.push_back({"w:" + id, title, "workstream", summary.value_or(status), std::nullopt});
  });

  const int64_t now = vclock::get().now_ms();
  std::unordered_map<std::string, std::string> meetings;
  each_row(conn, "SELECT id, COALESCE(title, service) FROM meeting_notes WHERE dropped = 0", [&](RowReader& r) {
    std::string id = r.text(0), title = r.text(1);
    if (r.ok) meetings[id] = title;
  });
  std::unordered_set<std::string> present;
  for (const auto& n : g.nodes) present.insert(n.id);
  auto endpoint = [&](const std::string& kind, const std::string& id) -> std::optional<std::string> {
    if (kind == "me") return "me";
    if (kind == "person") {
      auto it = person_node.find(id);
      if (it == person_node.end()) return std::nullopt;
      return it->second;
    }
    if (kind == "entity") {
      auto bar = id.find('|');
      if (bar == std::string::npos) return std::nullopt;
      return "e:" + id.substr(0, bar);
    }
    if (kind == "meeting") return "m:" + id;
    if (kind == "workstream") return "w:" + id;
    return std::nullopt;
  };
  each_row(conn,
           "SELECT src_kind, src_id, dst_kind, dst_id, relation, stability, last_seen_at "
           "FROM memory_edges WHERE src_kind != 'episode' AND dst_kind != 'episode'",
           [&](RowReader& r) {
             std::string sk = r.text(0), si = r.text(1), dk = r.text(2), di = r.text(3), relation = r.text(4);
             int64_t last = r.integer(6);
             if (!r.ok) return;
             double retention = edge_strength(sqlite3_column_double(r.st.raw(), 5), last, now);
             if (retention < kReadFloor) return;
             auto source = endpoint(sk, si), target = endpoint(dk, di);
             if (!source || !target) return;
             // A meeting gets its node from its note when it has none yet; a
             // dropped or missing note adds none, and the link still goes in.
             for (const auto& [kind, id, node] : {std::tie(sk, si, *source), std::tie(dk, di, *target)}) {
               if (kind != "meeting" || !present.insert(node).second) continue;
               if (auto it = meetings.find(id); it != meetings.end())
                 g.nodes.push_back({node, it->second, "meeting", "", std::nullopt});
             }
             g.links.push_back({*source, *target, relation, "associative", retention >= 0.5, retention});
           });
  return g;
}

}  // namespace storage
