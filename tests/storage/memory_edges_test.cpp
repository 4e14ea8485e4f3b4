// Memory edges on a real database: fading strength, reinforcement with the
// spacing effect, pruning, spreading activation, liveness of their ends,
// and the evidenced statements between world entities.
#include <cmath>

#include <gtest/gtest.h>

#include "people_fixture.h"
#include "storage/edges/edges.h"

namespace {

using people_test::kNow;

constexpr int64_t kDay = 86'400'000;

class MemoryEdges : public people_test::PeopleStoreTest {
 protected:
  storage::NodeRef me{"me", "me"};
  storage::NodeRef node(const std::string& id) { return {"person", id}; }
  double stability(const std::string& dst) {
    return std::stod(one("SELECT stability FROM memory_edges WHERE dst_id = '" + dst + "'"));
  }
  // An edge written directly with its stability and last sighting.
  void edge(const std::string& src, const std::string& dst, double stability_days, int64_t last_seen,
            const std::string& relation = "worked with") {
    exec(fmt::format("INSERT INTO memory_edges (src_kind, src_id, dst_kind, dst_id, relation, stability, "
                     "first_seen_at, last_seen_at) VALUES ('person', '{}', 'person', '{}', '{}', {}, {}, {})",
                     src, dst, relation, stability_days * kDay, last_seen, last_seen));
  }
  void entity(const std::string& name, const std::string& kind = "org") {
    exec(fmt::format("INSERT INTO world_entities (name, kind, summary, updated_at) VALUES ('{}', '{}', 's', {})", name,
                     kind, kNow));
  }
};

TEST_F(MemoryEdges, StrengthFadesAndOnlyStrongEdgesAreRead) {
  storage::reinforce_edge(s, me, node("a"), "worked with", kNow, 1.0);
  EXPECT_EQ(one("SELECT stability || '|' || reinforced || '|' || first_seen_at || '|' || last_seen_at "
                "FROM memory_edges"),
            fmt::format("259200000.0|1|{}|{}", kNow, kNow));
  struct Case {
    int64_t after;
    double strength;  // 0 when not read at all
  };
  const Case cases[] = {{0, 1.0}, {3 * kDay, std::exp(-1.0)}, {-kDay, 1.0}, {9 * kDay, 0}};
  for (const auto& c : cases) {
    auto edges = storage::edges_touching(s, "person", "a", kNow + c.after);
    if (c.strength == 0) {
      EXPECT_TRUE(edges.empty()) << c.after;
      continue;
    }
    ASSERT_EQ(edges.size(), 1u) << c.after;
    EXPECT_NEAR(edges[0].strength, c.strength, 1e-9) << c.after;
    EXPECT_EQ(edges[0].src_kind, "me");
  }
  EXPECT_NEAR(storage::edges_touching(s, "me", "me", kNow + 3 * kDay).at(0).strength, 0.368, 0.001);
}

TEST_F(MemoryEdges, ReinforcementGrowsStabilityWithTheGapWithinBounds) {
  storage::reinforce_edge(s, me, node("a"), "worked with", kNow, 1.0);
  storage::reinforce_edge(s, me, node("a"), "worked with", kNow, 1.0);
  EXPECT_DOUBLE_EQ(stability("a"), 414'720'000.0);
  EXPECT_EQ(one("SELECT reinforced FROM memory_edges"), "2");

  // After a 10-day gap, half the weighted gap is added: 5 more days.
  storage::reinforce_edge(s, me, node("b"), "worked with", kNow, 1.0);
  storage::reinforce_edge(s, me, node("b"), "worked with", kNow + 10 * kDay, 1.0);
  EXPECT_DOUBLE_EQ(stability("b"), 259'200'000.0 * 1.6 + 5 * kDay);

  // A sighting older than the last keeps last_seen_at but still counts.
  storage::reinforce_edge(s, me, node("b"), "worked with", kNow, 0.25);
  EXPECT_EQ(one("SELECT last_seen_at || '|' || reinforced FROM memory_edges WHERE dst_id = 'b'"),
            std::to_string(kNow + 10 * kDay) + "|3");

  // Never above 180 days, never below 3.
  edge("x", "c", 170, kNow);
  storage::reinforce_edge(s, {"person", "x"}, node("c"), "worked with", kNow, 1.0);
  EXPECT_DOUBLE_EQ(stability("c"), 15'552'000'000.0);
  edge("x", "d", 0.5, kNow);
  storage::reinforce_edge(s, {"person", "x"}, node("d"), "worked with", kNow, 0.0);
  EXPECT_DOUBLE_EQ(stability("d"), 259'200'000.0);
}

TEST_F(MemoryEdges, OnlyWeakOldShortLivedEdgesArePruned) {
  edge("x", "old", 4, kNow - 40 * kDay);     // far below 0.02
  edge("x", "recent", 4, kNow - 20 * kDay);  // not 30 days old yet
  edge("x", "stable", 6, kNow - 400 * kDay); // stability of 5 days or more is never pruned
  edge("x", "dead", 0, kNow - 31 * kDay);    // no stability: no strength
  EXPECT_EQ(storage::prune_forgotten_edges(s, kNow), 2);
  EXPECT_EQ(rows("SELECT dst_id FROM memory_edges ORDER BY dst_id"), (std::vector<std::string>{"recent", "stable"}));
}

TEST_F(MemoryEdges, ActivationSpreadsTwoHopsAndNeverReturnsTheSeed) {
  edge("s", "a", 30, kNow);
  edge("a", "b", 30, kNow);
  edge("b", "s", 30, kNow - 30 * kDay);  // b at 0.6 * e^-1 after one hop; the seed never returned
  edge("s", "c", 30, kNow - 30 * kDay);  // 0.6 * e^-1 directly ...
  edge("a", "c", 30, kNow);              // ... but 0.36 through a: the larger stays
  auto act = storage::activate(s, {node("s")}, 2, 12, kNow);
  ASSERT_EQ(act.size(), 3u);
  EXPECT_EQ(act[0].first, node("a"));
  EXPECT_NEAR(act[0].second, 0.6, 1e-9);
  EXPECT_NEAR(act[1].second, 0.36, 1e-9);
  EXPECT_NEAR(act[2].second, 0.36, 1e-9);
  for (const auto& [n, a] : act) EXPECT_NE(n, node("s"));

  auto one_hop = storage::activate(s, {node("s")}, 1, 12, kNow);
  ASSERT_EQ(one_hop.size(), 3u);
  EXPECT_NEAR(one_hop[1].second, 0.6 * std::exp(-1.0), 1e-9);
  EXPECT_NEAR(one_hop[2].second, 0.6 * std::exp(-1.0), 1e-9);
  EXPECT_TRUE(storage::activate(s, {node("s")}, 0, 12, kNow).empty());
  EXPECT_EQ(storage::activate(s, {node("s")}, 2, 1, kNow).size(), 1u);
}

TEST_F(MemoryEdges, EndpointsAreLiveWhileTheirThingIsUsable) {
  person("p1", "Anna");
  add("t-open", "Open loop");
  add("t-done", "Done loop", "status = 'completed'");
  exec("INSERT INTO meeting_notes (id, service, started_at, dropped) VALUES ('m-kept', 'Zoom', 1, 0), "
       "('m-dropped', 'Zoom', 1, 3)");
  entity("Acme Corp");
  struct Case {
    const char* kind;
    const char* id;
    bool live;
  };
  const Case cases[] = {{"me", "anything", true},     {"person", "p1", true},      {"person", "gone", false},
                        {"task", "t-open", true},     {"task", "t-done", false},   {"meeting", "m-kept", true},
                        {"meeting", "m-dropped", false}, {"entity", "ACME CORP|org", true},
                        {"entity", "Acme Corp|project", false}, {"entity", "Acme Corp", false},
                        {"episode", "none", false},   {"workstream", "none", false}, {"folder", "x", false}};
  for (const auto& c : cases) EXPECT_EQ(storage::edge_endpoint_live(s, c.kind, c.id), c.live) << c.kind << " " << c.id;
}

TEST_F(MemoryEdges, EdgeLinesNameTheFarEndNewestFirst) {
  person("p1", "Anna Berg");
  exec("INSERT INTO meeting_notes (id, service, title, started_at) VALUES ('m1', 'Zoom', 'Design review', 1)");
  edge("p1", "x", 3, kNow - 3 * kDay, "knows");  // x is no known person: its id is shown
  exec(fmt::format("INSERT INTO memory_edges (src_kind, src_id, dst_kind, dst_id, relation, stability, first_seen_at, "
                   "last_seen_at) VALUES ('meeting', 'm1', 'person', 'p1', 'attended by', {}, {}, {})",
                   3 * kDay, kNow, kNow));
  auto guard = db_lock::lock(s.db());
  auto lines = storage::held::edges_of_node(guard.conn(), "person", "p1", kNow);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (std::vector<std::string>{"Design review (meeting, attended by, 100%)", "x (person, knows, 37%)"}));
}

TEST_F(MemoryEdges, StatementsAreConfirmedByASecondSource) {
  entity("Acme Corp");
  entity("Globex", "thing");
  EXPECT_TRUE(storage::record_entity_edge(s, "Acme Corp", "Globex", "supplies", "Acme Corp supplies Globex", "summary", "1"));
  clock.advance_ms(1000);
  EXPECT_TRUE(storage::record_entity_edge(s, "acme corp", "GLOBEX", "Supplies", "again", "summary", "1"));
  EXPECT_EQ(one("SELECT subject || '|' || observation_count || '|' || confidence || '|' || evidence || '|' || "
                "(last_seen_at - first_seen_at) FROM entity_edges"),
            "Acme Corp|1|tentative|Acme Corp supplies Globex|1000");
  EXPECT_TRUE(storage::record_entity_edge(s, "Acme Corp", "Globex", "supplies", "x", "meeting", "m1"));
  EXPECT_EQ(one("SELECT observation_count || '|' || confidence || '|' || source_id FROM entity_edges"),
            "2|confirmed|1");
  EXPECT_FALSE(storage::record_entity_edge(s, "Acme Corp", "Initech", "buys", "x", "summary", "2"));
  EXPECT_EQ(one("SELECT count(*) FROM entity_edges"), "1");
}

TEST_F(MemoryEdges, DanglingStatementsGoOnlyWhenNoEntityHasTheName) {
  entity("Acme Corp");
  entity("Globex");
  exec("INSERT INTO entity_edges (subject, object, relation, source_kind, source_id, first_seen_at, last_seen_at) "
       "VALUES ('ACME corp', 'globex', 'supplies', 'summary', '1', 1, 1), "
       "('Acme Corp', 'Initech', 'bills', 'summary', '1', 1, 1)");
  EXPECT_EQ(storage::prune_dangling_edges(s), 1);
  EXPECT_EQ(one("SELECT relation FROM entity_edges"), "supplies");
  exec("DELETE FROM world_entities WHERE name = 'Globex'");
  EXPECT_EQ(storage::prune_dangling_edges(s), 1);
  storage::mark_edges_scanned(s, 7);
  storage::mark_edges_scanned(s, 7);
  EXPECT_EQ(one("SELECT group_concat(value) FROM edge_scanned"), "7");
}

}  // namespace
