// The memory graph on a real database: the user's node, entities standing
// for people, what reaches the user and what is dropped, open loops, and
// the associative links of memory edges with their retention.
#include <gtest/gtest.h>

#include "people_fixture.h"
#include "storage/world/world.h"

namespace {

using people_test::kNow;

constexpr int64_t kDay = 86'400'000;

class MemoryGraph : public people_test::PeopleStoreTest {
 protected:
  void entity(const std::string& name, const std::string& kind, const std::string& extra = "") {
    exec(fmt::format("INSERT INTO world_entities (name, kind, summary, updated_at) VALUES ('{}', '{}', 'about {}', {})",
                     name, kind, name, kNow));
    if (!extra.empty()) exec(fmt::format("UPDATE world_entities SET {} WHERE name = '{}'", extra, name));
  }
  void statement(const std::string& subject, const std::string& object, const std::string& confidence) {
    exec(fmt::format("INSERT INTO entity_edges (subject, object, relation, source_kind, source_id, confidence, "
                     "first_seen_at, last_seen_at) VALUES ('{}', '{}', 'supplies', 'summary', '1', '{}', 1, 1)",
                     subject, object, confidence));
  }
  void memory_edge(const std::string& sk, const std::string& si, const std::string& dk, const std::string& di,
                   double periods_ago) {
    exec(fmt::format("INSERT INTO memory_edges (src_kind, src_id, dst_kind, dst_id, relation, stability, "
                     "first_seen_at, last_seen_at) VALUES ('{}', '{}', '{}', '{}', 'held', {}, 1, {})",
                     sk, si, dk, di, 10 * kDay, kNow - static_cast<int64_t>(periods_ago * 10 * kDay)));
  }
  std::vector<std::string> ids(const storage::MemoryGraph& g) {
    std::vector<std::string> out;
    for (const auto& n : g.nodes) out.push_back(n.id);
    return out;
  }
  const storage::GraphLink* link(const storage::MemoryGraph& g, const std::string& source, const std::string& target) {
    for (const auto& l : g.links)
      if (l.source == source && l.target == target) return &l;
    return nullptr;
  }
};

TEST_F(MemoryGraph, AnEmptyMemoryIsTheUserAlone) {
  auto g = storage::memory_graph(s);
  EXPECT_EQ(storage::memory_graph_json(g).dump(),
            R"({"nodes":[{"id":"me","label":"You","kind":"me","detail":"","person_id":null}],"links":[],"unconnected":0})");
  s.set_string_setting("self_identities", "me\r\nrezi\nRezi Reyes\nOther Name");
  EXPECT_EQ(storage::memory_graph(s).nodes[0].label, "Rezi Reyes");
  s.set_string_setting("self_identities", "me\nrezi reyes");
  EXPECT_EQ(storage::memory_graph(s).nodes[0].label, "You");
  s.set_string_setting("self_identities", "émile Zola");
  EXPECT_EQ(storage::memory_graph(s).nodes[0].label, "émile Zola");
}

TEST_F(MemoryGraph, ThePeopleAndThingsAroundTheUser) {
  person("p-jo", "Jo Park");
  fact("p-jo", "relation", "sister", "user_confirmed");
  entity("Jo Park", "person", "person_id = 'p-jo'");
  entity("Atlas", "project", "status = 'launch slipping'");
  entity("Bakery Supplies", "org", "learned_from = 'p-jo'");
  entity("Acme Corp", "org");
  entity("Globex", "org");
  statement("Acme Corp", "Globex", "confirmed");  // only each other: both dropped, the link stays
  statement("Atlas", "Bakery Supplies", "tentative");
  add("t1", "Send the invoice", "kind = 'reply', contact = 'JO PARK'");
  add("t2", "Book the venue", "contact = 'Nobody Known'");
  add("t3", "Old", "status = 'completed'");

  auto g = storage::memory_graph(s);
  EXPECT_EQ(ids(g), (std::vector<std::string>{"me", "e:Jo Park", "e:Atlas", "e:Bakery Supplies", "t:t1", "t:t2"}));
  EXPECT_EQ(g.unconnected, 2u);
  EXPECT_EQ(g.nodes[1].person_id, "p-jo");
  EXPECT_EQ(g.nodes[2].detail, "launch slipping");
  EXPECT_EQ(g.nodes[3].detail, "about Bakery Supplies");

  auto sister = link(g, "me", "e:Jo Park");
  ASSERT_TRUE(sister);
  EXPECT_EQ(sister->label, "sister");
  EXPECT_TRUE(sister->strong);
  EXPECT_EQ(sister->strength, 1.0);
  ASSERT_TRUE(link(g, "me", "e:Atlas"));
  EXPECT_EQ(link(g, "me", "e:Atlas")->label, "works on");
  ASSERT_TRUE(link(g, "e:Jo Park", "e:Bakery Supplies"));
  EXPECT_EQ(link(g, "e:Jo Park", "e:Bakery Supplies")->kind, "mention");
  ASSERT_TRUE(link(g, "e:Acme Corp", "e:Globex"));
  EXPECT_TRUE(link(g, "e:Acme Corp", "e:Globex")->strong);
  EXPECT_EQ(link(g, "e:Atlas", "e:Bakery Supplies")->strength, 0.5);
  ASSERT_TRUE(link(g, "e:Jo Park", "t:t1"));
  EXPECT_EQ(link(g, "e:Jo Park", "t:t1")->label, "awaiting your reply");
  ASSERT_TRUE(link(g, "me", "t:t2"));
  EXPECT_EQ(link(g, "me", "t:t2")->label, "open with");
}

TEST_F(MemoryGraph, MemoryEdgesLinkByRetention) {
  person("p-jo", "Jo Park");
  entity("Jo Park", "person", "person_id = 'p-jo'");
  exec("INSERT INTO workstreams (id, title, status, summary, first_seen_at, last_seen_at) "
       "VALUES ('w1', 'Wallet', 'active', NULL, 1, 1)");
  exec("INSERT INTO meeting_notes (id, service, title, started_at, dropped) VALUES ('m1', 'Zoom', NULL, 1, 0), "
       "('m2', 'Meet', 'Dropped call', 1, 2)");
  memory_edge("workstream", "w1", "meeting", "m1", 0.5);      // about 0.607: strong
  memory_edge("workstream", "w1", "person", "p-jo", 3);       // about 0.0498: left out
  memory_edge("me", "me", "workstream", "w1", -1);            // seen in the future: 1.0
  memory_edge("workstream", "w1", "meeting", "m2", 0);        // a dropped note: the link without a node
  memory_edge("workstream", "w1", "entity", "Jo Park", 0);    // no "|": left out
  memory_edge("workstream", "w1", "episode", "e1", 0);        // episodes are not drawn
  memory_edge("person", "p-unknown", "workstream", "w1", 0);  // a person with no node
  auto g = storage::memory_graph(s);
  EXPECT_EQ(ids(g), (std::vector<std::string>{"me", "e:Jo Park", "w:w1", "m:m1"}));
  EXPECT_EQ(g.nodes[2].detail, "active");
  EXPECT_EQ(g.nodes[3].label, "Zoom");
  auto meeting = link(g, "w:w1", "m:m1");
  ASSERT_TRUE(meeting);
  EXPECT_EQ(meeting->kind, "associative");
  EXPECT_TRUE(meeting->strong);
  EXPECT_NEAR(meeting->strength, 0.6065, 0.0001);
  EXPECT_FALSE(link(g, "w:w1", "e:Jo Park"));
  ASSERT_TRUE(link(g, "me", "w:w1"));
  EXPECT_EQ(link(g, "me", "w:w1")->strength, 1.0);
  EXPECT_TRUE(link(g, "w:w1", "m:m2"));
  EXPECT_EQ(g.links.size(), 4u);  // me to Jo, and three associative links
}

}  // namespace
