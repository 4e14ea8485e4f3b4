// The world passes against a real store and a loopback model server: what
// the status and relationship calls are asked, which items of a reply
// count, what is marked as read, and the lines a failed or missing model
// leaves.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "core/log.h"
#include "loops/loops_fixture.h"
#include "memory/world_passes.h"
#include "storage/world/world.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using testsupport::Reply;
using json = nlohmann::json;

class WorldPasses : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void entity(const std::string& name, const std::string& status = "", int64_t updated = kNow) {
    exec(fmt::format("INSERT INTO world_entities (name, kind, summary, status, updated_at) VALUES ('{}', 'org', 's', {}, {})",
                     name, status.empty() ? "NULL" : "'" + status + "'", updated));
  }
  int64_t row_of(const std::string& name) {
    return std::stoll(one("SELECT rowid FROM world_entities WHERE name = '" + name + "'"));
  }
  std::vector<std::string> rows(const std::string& sql) {
    auto guard = db_lock::lock(s.db());
    return storage_test::rows_of(guard.conn(), sql);
  }
  void reply(const json& doc) { server.enqueue(Reply::json(200, chat_reply(doc.dump()))); }
  json request(size_t i) { return json::parse(server.requests().at(i).body); }
  int64_t summary(const std::string& text) {
    static int n = 0;
    exec(fmt::format("INSERT INTO summaries (kind, ref_id, text, started_at, ended_at, created_at) "
                     "VALUES ('day', 'd{}', '{}', 1, 2, 3)",
                     ++n, text));
    return std::stoll(one("SELECT max(id) FROM summaries"));
  }
};

TEST_F(WorldPasses, OnlySentStatusesWithAKnownKindAreClassified) {
  sign_in_with_key();
  entity("Acme Corp", "invoice \"A-7\" due", kNow - 86'400'000);
  entity("Globex", "order delivered");
  entity("Initech", "waiting on the contract", kNow - 1000);
  entity("Umbrella");  // no status: not asked
  const int64_t acme = row_of("Acme Corp"), globex = row_of("Globex"), initech = row_of("Initech");
  const int64_t umbrella = row_of("Umbrella");
  reply({{"items",
          {{{"id", acme}, {"kind", " Awaiting "}, {"until", "2026-09-14"}},
           {{"id", globex}, {"kind", "informational"}, {"until", nullptr}},
           {{"id", 9999}, {"kind", "awaiting"}},      // invented
           {{"id", umbrella}, {"kind", "awaiting"}},  // a real row that was not sent
           {{"id", initech}, {"kind", "urgent"}},
           {{"id", std::to_string(initech)}, {"kind", "awaiting"}},
           {{"id", 1.0}, {"kind", "awaiting"}}}}});
  vlog::Capture log;
  world::classify_statuses(app);

  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-nimbo-purpose"), "status_kind");
  auto body = request(0);
  EXPECT_EQ(body["messages"][0]["content"].get<std::string>().size(), 1220u);
  EXPECT_EQ(body["messages"][1]["content"],
            fmt::format("{{\"id\": {}, \"status\": \"order delivered\", \"noticed_on\": \"2023-11-14\"}}\n"
                        "{{\"id\": {}, \"status\": \"waiting on the contract\", \"noticed_on\": \"2023-11-14\"}}\n"
                        "{{\"id\": {}, \"status\": \"invoice \\\"A-7\\\" due\", \"noticed_on\": \"2023-11-13\"}}",
                        globex, initech, acme));
  EXPECT_EQ(rows("SELECT name || '|' || coalesce(status_kind, 'NULL') || '|' || coalesce(status_until, 'NULL') "
                 "FROM world_entities ORDER BY name"),
            (std::vector<std::string>{"Acme Corp|awaiting|1789430399000", "Globex|informational|NULL",
                                      "Initech|NULL|NULL", "Umbrella|NULL|NULL"}));
  EXPECT_NE(log.text().find("[world] classified 2 status(es)"), std::string::npos) << log.text();

  // A reply that is not JSON classifies nothing, and says so.
  server.enqueue(Reply::json(200, chat_reply("not json")));
  vlog::Capture again;
  world::classify_statuses(app);
  EXPECT_NE(again.text().find("[world] classified 0 status(es)"), std::string::npos) << again.text();
  EXPECT_EQ(one("SELECT status_kind IS NULL FROM world_entities WHERE name = 'Initech'"), "1");
}

TEST_F(WorldPasses, WithoutSignInNothingIsAskedOrMarked) {
  entity("Acme Corp", "invoice due");
  entity("Globex");
  int64_t id = summary("Acme Corp supplies Globex with parts every month.");
  exec(fmt::format("INSERT INTO meeting_notes (id, service, started_at, ended_at, transcript) VALUES "
                   "('m1', 'Zoom', 1, 2, 'Acme Corp and Globex {}')",
                   std::string(250, 'x')));
  vlog::Capture log;
  world::classify_statuses(app);
  world::relationships_from_meetings(app);
  world::relationships_from_summaries(app);
  EXPECT_EQ(server.request_count(), 0u);
  for (const auto& line :
       {std::string("[world] status classification failed: not signed in, so status_kind cannot run -- sign in under "
                    "Settings"),
        std::string("[world] meeting m1 edge extraction failed: not signed in, so entity_edges cannot run"),
        fmt::format("[world] edge extraction failed for {}: not signed in, so entity_edges cannot run", id)})
    EXPECT_NE(log.text().find(line), std::string::npos) << line << "\n" << log.text();
  EXPECT_EQ(one("SELECT count(*) FROM edge_scanned") + one("SELECT count(*) FROM meeting_edges_scanned"), "00");
  EXPECT_EQ(one("SELECT status_kind IS NULL FROM world_entities WHERE name = 'Acme Corp'"), "1");
}

TEST_F(WorldPasses, RelationshipsFromSummariesKeepOnlyWhatThePassageStates) {
  sign_in_with_key();
  for (const char* name : {"Acme Corp", "Globex", "Initech", "IBM"}) entity(name);
  const std::string passage =
      "Acme Corp settles payments for Globex. IBM was mentioned. Globex is billed by Acme Corp every month.";
  int64_t first = summary(passage);
  int64_t lonely = summary("Only Acme Corp appears in this summary at all.");
  struct Case {
    json edge;
    bool kept;
  };
  const std::vector<Case> cases = {
      {{{"subject", " acme corp "}, {"object", "Globex"}, {"relation", "Settles Payments For"},
        {"evidence", "ACME CORP SETTLES PAYMENTS FOR GLOBEX."}},
       true},
      {{{"subject", "Globex"}, {"object", "GLOBEX"}, {"relation", "owns"}, {"evidence", "Globex is billed by Acme"}},
       false},
      {{{"subject", "Globex"}, {"object", "Acme Corp"}, {"relation", "is billed by a b c d e"},
        {"evidence", "Globex is billed by Acme Corp"}},
       false},
      {{{"subject", "Globex"}, {"object", "Acme Corp"}, {"relation", "associated with"},
        {"evidence", "Globex is billed by Acme Corp"}},
       false},
      {{{"subject", "Globex"}, {"object", "Acme Corp"}, {"relation", "is billed by"}, {"evidence", "Globex is"}},
       false},
      {{{"subject", "Globex"}, {"object", "Acme Corp"}, {"relation", "pays"}, {"evidence", "Globex pays Acme Corp monthly"}},
       false},
      {{{"subject", "Initech"}, {"object", "Acme Corp"}, {"relation", "supplies"},
        {"evidence", "Acme Corp settles payments"}},
       false},
      {{{"subject", "Globex"}, {"object", "Acme Corp"}, {"relation", "is billed by"}},
       false},
      {{{"subject", "Globex"}, {"object", "Acme Corp"}, {"relation", "is billed by"},
        {"evidence", "  Globex is billed by Acme Corp every month.  "}},
       true},
  };
  json edges = json::array();
  for (const auto& c : cases) edges.push_back(c.edge);
  reply({{"edges", edges}});
  vlog::Capture log;
  world::relationships_from_summaries(app);

  ASSERT_EQ(server.request_count(), 1u);  // the lonely summary costs no call
  EXPECT_EQ(server.requests()[0].header("x-nimbo-purpose"), "entity_edges");
  auto body = request(0);
  EXPECT_EQ(body["messages"][0]["content"].get<std::string>().size(), 1451u);
  EXPECT_EQ(body["messages"][1]["content"], "KNOWN ENTITIES:\n- Acme Corp\n- Globex\n\nPASSAGE:\n" + passage);
  EXPECT_EQ(rows("SELECT subject || '|' || object || '|' || relation || '|' || evidence || '|' || source_kind || '|' "
                 "|| source_id FROM entity_edges ORDER BY id"),
            (std::vector<std::string>{
                fmt::format("Acme Corp|Globex|settles payments for|ACME CORP SETTLES PAYMENTS FOR GLOBEX.|summary|{}", first),
                fmt::format("Globex|Acme Corp|is billed by|Globex is billed by Acme Corp every month.|summary|{}", first)}));
  EXPECT_NE(log.text().find(fmt::format("[world] 2 relationship(s) from summary {}", first)), std::string::npos)
      << log.text();
  EXPECT_EQ(rows("SELECT value FROM edge_scanned ORDER BY value"),
            (std::vector<std::string>{std::to_string(first), std::to_string(lonely)}));
  world::relationships_from_summaries(app);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(WorldPasses, AMeetingIsReadWholeForNamesButOnlyItsStartForEvidence) {
  sign_in_with_key();
  entity("Acme Corp");
  entity("Globex");
  const std::string transcript =
      std::string(6000, '.') + " Acme Corp supplies Globex with every part they use.";
  exec(fmt::format("INSERT INTO meeting_notes (id, service, started_at, ended_at, transcript) VALUES "
                   "('m1', 'Zoom', 1, 2, '{}')",
                   transcript));
  reply({{"edges",
          {{{"subject", "Acme Corp"}, {"object", "Globex"}, {"relation", "supplies"},
            {"evidence", "Acme Corp supplies Globex with every part they use."}}}}});
  vlog::Capture log;
  world::relationships_from_meetings(app);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(request(0)["messages"][1]["content"],
            "KNOWN ENTITIES:\n- Acme Corp\n- Globex\n\nPASSAGE:\n" + std::string(6000, '.'));
  EXPECT_EQ(one("SELECT count(*) FROM entity_edges"), "0");
  EXPECT_EQ(one("SELECT note_id FROM meeting_edges_scanned"), "m1");
  EXPECT_EQ(log.text().find("relationship(s) from meeting"), std::string::npos) << log.text();
  world::relationships_from_meetings(app);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(WorldPasses, UpkeepFoldsDuplicatesThenPrunesWhatPointsAtNothing) {
  exec(fmt::format("INSERT INTO world_entities (name, kind, summary, updated_at) VALUES ('Atlas', 'project', 'a', {0}), "
                   "('ATLAS', 'thing', 'b', {0})",
                   kNow));
  exec("INSERT INTO entity_edges (subject, object, relation, source_kind, source_id, first_seen_at, last_seen_at) "
       "VALUES ('Atlas', 'Gone Corp', 'uses', 'summary', '1', 1, 1), ('atlas', 'ATLAS', 'is', 'summary', '1', 1, 1)");
  vlog::Capture log;
  world::graph_upkeep(app);
  EXPECT_NE(log.text().find("[world] folded 1 duplicate entity row(s)"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("[world] pruned 1 edge(s) pointing at nothing"), std::string::npos) << log.text();
  EXPECT_EQ(one("SELECT name || '|' || kind FROM world_entities"), "Atlas|project");
  vlog::Capture quiet;
  world::graph_upkeep(app);
  EXPECT_EQ(quiet.text(), "");
}

}  // namespace
