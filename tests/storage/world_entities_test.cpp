// World entities on a real database: which names are stored, versions and
// the time a status began, the person's relation from a sighting, the
// listing for prompts, settling and classifying statuses, corrections and
// the folding of rows that name one thing.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/text.h"
#include "people_fixture.h"
#include "storage/world/world.h"

namespace {

using people_test::kNow;

class WorldEntities : public people_test::PeopleStoreTest {
 protected:
  WorldEntities() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void see(const std::string& name, const std::string& kind = "org", const std::string& summary = "a company",
           std::optional<std::string> status = std::nullopt, std::optional<std::string> status_kind = std::nullopt,
           storage::EntitySource source = {"", "Slack", "", "thread"}) {
    storage::EntitySighting e;
    e.name = name;
    e.kind = kind;
    e.summary = summary;
    e.status = std::move(status);
    e.status_kind = std::move(status_kind);
    storage::upsert_world_entity(s, e, source);
  }
  std::string entity(const std::string& columns, const std::string& name) {
    return one("SELECT " + columns + " FROM world_entities WHERE name = '" + name + "' COLLATE NOCASE");
  }
};

TEST_F(WorldEntities, OnlyNamesWorthAnEntityAreStored) {
  setenv("VELLORY_LOG_CONTENT", "1", 1);  // the refusals below are checked by name
  s.set_string_setting("self_identities", "me\nRezi Reyes");
  struct Case {
    const char* name;
    bool stored;
  };
  const Case cases[] = {{"acme corp", false}, {"Acme Corp", true},    {"IBM", true},        {"AB", false},
                        {"Q3", false},        {"1,200.50", false},    {"design/roadmap", false},
                        {"Q3 2025 Plan", true}, {"Proj123", false},   {"R2D2", true},       {"राम शर्मा", true},
                        {"-Acme", false},     {"back\\slash Co", false}, {"rezi REYES", false}};
  for (const auto& c : cases) {
    vlog::Capture log;
    see(std::string("  ") + c.name + " ");
    EXPECT_EQ(entity("count(*)", c.name), c.stored ? "1" : "0") << c.name;
    if (!c.stored) {
      std::string why = std::string(c.name) == "rezi REYES" ? "that is the reader" : "not a name worth an entity";
      EXPECT_NE(log.text().find(fmt::format("[world] refused {} -- {}", text::quoted(std::string("  ") + c.name + " "), why)),
                std::string::npos)
          << log.text();
    }
  }
  unsetenv("VELLORY_LOG_CONTENT");
  EXPECT_EQ(entity("name", "acme corp"), "Acme Corp");  // trimmed
}

TEST_F(WorldEntities, NewWordsKeepTheOldVersionAndRestartTheStatusClock) {
  see("Acme Corp", "org", "supplier", "invoice due");
  const int64_t first = kNow;
  clock.advance_ms(1000);
  see("ACME CORP", "org", "supplier", "invoice due");  // the same words again
  EXPECT_EQ(entity("count(*)", "Acme Corp"), "1");
  EXPECT_EQ(one("SELECT count(*) FROM world_entity_versions"), "0");
  EXPECT_EQ(entity("name || '|' || status_since || '|' || updated_at", "Acme Corp"),
            fmt::format("Acme Corp|{}|{}", first, first + 1000));

  clock.advance_ms(1000);
  see("Acme Corp", "org", "supplier", "invoice due", "action_needed");  // only the class is new
  EXPECT_EQ(one("SELECT count(*) FROM world_entity_versions"), "0");
  EXPECT_EQ(entity("status_kind", "Acme Corp"), "action_needed");

  clock.advance_ms(1000);
  see("Acme Corp", "org", "supplier", "invoice paid");
  EXPECT_EQ(one("SELECT name || '|' || status || '|' || status_kind || '|' || reason || '|' || held_from || '|' || "
                "replaced_at FROM world_entity_versions"),
            fmt::format("Acme Corp|invoice due|action_needed|observed|{}|{}", first + 2000, first + 3000));
  // A new status never carries the old class or end.
  EXPECT_EQ(entity("status || '|' || status_since || '|' || coalesce(status_kind, 'NULL')", "Acme Corp"),
            fmt::format("invoice paid|{}|NULL", first + 3000));
  auto history = storage::world_entity_history(s, " acme corp ", "org", 20);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(storage::world_entity_version_json(history[0]).dump(),
            fmt::format(R"({{"summary":"supplier","status":"invoice due","reason":"observed","held_from":{},)"
                        R"("replaced_at":{}}})",
                        first + 2000, first + 3000));
  EXPECT_TRUE(storage::world_entity_history(s, "Globex", "org", 20).empty());
}

TEST_F(WorldEntities, APersonSightingLinksThePersonAndObservesTheirRelation) {
  person("p-jo", "Jo Park");
  exec("INSERT INTO conversations (id, app_name, thread_key, title, last_message_at, created_at, updated_at) "
       "VALUES ('c1', 'WhatsApp', 'k', 'Jo Park', 1, 1, 1)");
  storage::EntitySighting e;
  e.name = "Jo Park";
  e.kind = "person";
  e.summary = "sister, runs the bakery";
  e.relation = " Sister ";
  e.facts = {{"role", "baker"}};
  storage::upsert_world_entity(s, e, {"c1", "WhatsApp", "She is my sister and a baker.", "thread"});
  EXPECT_EQ(entity("person_id || '|' || learned_from || '|' || origin || '|' || source_app", "Jo Park"),
            "p-jo|p-jo|thread|WhatsApp");
  EXPECT_EQ(rows("SELECT fact_type || '=' || value FROM person_facts ORDER BY fact_type"),
            (std::vector<std::string>{"relation=sister", "role=baker"}));
  auto listed = storage::world_entities_for(s, {}, 200);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].relation, std::nullopt);  // one sighting: still tentative
}

TEST_F(WorldEntities, TheListingPutsNamedEntitiesFirst) {
  for (int i = 0; i < 8; ++i) {
    see(fmt::format("Thing {}", i), "thing");
    clock.advance_ms(1000);
  }
  see("Acme Corp");
  clock.advance_ms(1000);
  see("ACME Labs");
  clock.advance_ms(1000);
  see("Newest Thing", "thing");
  std::vector<std::string> names;
  for (const auto& e : storage::world_entities_for(s, {"acme", "ac"}, 3)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ACME Labs", "Acme Corp", "Newest Thing"}));
  EXPECT_EQ(storage::world_entities_for(s, {}, 200).size(), 11u);
}

TEST_F(WorldEntities, SettlingAStatusTakesTheExactNameElseWholeWords) {
  for (const char* name : {"Jo Park", "Joanne", "Major Project"}) see(name, "thing", "s", "waiting on it");
  // Too short to be stored by a sighting, but a correction or an older row may hold it.
  exec(fmt::format("INSERT INTO world_entities (name, kind, summary, status, status_since, updated_at) "
                   "VALUES ('Jo', 'person', 's', 'waiting on it', 1, {})",
                   kNow));
  see("50% Off Sale", "thing", "s", "ends friday");
  see("500 Club", "thing", "s", "renew");
  see("Axb Corp", "thing", "s", "call back");

  // "jo" names one entity exactly: only that one is settled.
  auto settled = storage::clear_entity_status(s, " JO ");
  EXPECT_EQ(settled, (std::vector<std::pair<std::string, std::string>>{{"Jo", "waiting on it"}}));
  EXPECT_EQ(one("SELECT name || '|' || status || '|' || via FROM settled_statuses"), "Jo|waiting on it|voice");
  EXPECT_EQ(entity("coalesce(status, 'NULL') || '|' || coalesce(status_since, 'NULL')", "Jo"), "NULL|NULL");

  // Without an exact name, whole words only: not Joanne, not Major Project.
  settled = storage::clear_entity_status(s, "jo");
  EXPECT_EQ(settled, (std::vector<std::pair<std::string, std::string>>{{"Jo Park", "waiting on it"}}));
  EXPECT_EQ(entity("status", "Joanne"), "waiting on it");
  EXPECT_EQ(entity("status", "Major Project"), "waiting on it");

  // Wildcards in the name are plain characters.
  EXPECT_TRUE(storage::clear_entity_status(s, "a_b").empty());
  EXPECT_TRUE(storage::clear_entity_status(s, "%").empty());
  settled = storage::clear_entity_status(s, "50%");
  EXPECT_EQ(settled, (std::vector<std::pair<std::string, std::string>>{{"50% Off Sale", "ends friday"}}));
  EXPECT_TRUE(storage::clear_entity_status(s, "J").empty());
  EXPECT_EQ(storage::settled_statuses_since(s, kNow).size(), 3u);
  EXPECT_TRUE(storage::settled_statuses_since(s, kNow + 1).empty());
}

TEST_F(WorldEntities, StatusesAreClassifiedAndInformationalOnesExpire) {
  see("Acme Corp", "org", "s", "invoice due");
  clock.advance_ms(86'400'000);
  see("Globex", "org", "s", "order delivered");
  see("Initech", "org", "s", "  ");
  see("Umbrella", "org", "s");
  auto rows = storage::statuses_needing_classification(s, 25);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].status, "order delivered");
  EXPECT_EQ(rows[0].noticed_on, "2023-11-15");
  EXPECT_EQ(rows[1].noticed_on, "2023-11-14");
  storage::set_status_class(s, rows[0].row_id, "informational", std::nullopt);
  storage::set_status_class(s, rows[1].row_id, "action_needed", kNow + 5);
  EXPECT_TRUE(storage::statuses_needing_classification(s, 25).empty());
  EXPECT_EQ(entity("status_kind || '|' || status_until", "Acme Corp"), fmt::format("action_needed|{}", kNow + 5));

  EXPECT_EQ(storage::expire_stale_informational_statuses(s, kNow + 86'400'000), 0);
  EXPECT_EQ(storage::expire_stale_informational_statuses(s, kNow + 86'400'001), 1);
  EXPECT_EQ(entity("coalesce(status, 'NULL') || '|' || status_since", "Globex"),
            fmt::format("NULL|{}", kNow + 86'400'000));
  auto st = storage::status_of_entity(s, "acme corp", "org");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->status, "invoice due");
  EXPECT_FALSE(storage::status_of_entity(s, "Acme Corp", "project"));
}

TEST_F(WorldEntities, ACorrectionKeepsTheOldVersionAndDropsTheClass) {
  see("Acme Corp", "org", "supplier", "invoice due", "action_needed");
  EXPECT_FALSE(storage::correct_world_entity(s, "Acme Corp", "org", "  ", std::nullopt));
  EXPECT_FALSE(storage::correct_world_entity(s, "Globex", "org", "a rival", std::nullopt));
  EXPECT_EQ(one("SELECT count(*) FROM world_entity_versions"), "0");
  clock.advance_ms(5);
  EXPECT_TRUE(storage::correct_world_entity(s, " acme corp", "org", " our main supplier ", " paid "));
  EXPECT_EQ(entity("summary || '|' || status || '|' || coalesce(status_kind, 'NULL') || '|' || updated_at", "Acme Corp"),
            fmt::format("our main supplier|paid|NULL|{}", kNow + 5));
  EXPECT_EQ(one("SELECT reason || '|' || summary FROM world_entity_versions"), "user_correction|supplier");
}

TEST_F(WorldEntities, AFailedCorrectionChangesNothing) {
  see("Acme Corp", "org", "supplier", "invoice due", "action_needed");
  const std::string columns = "summary || '|' || status || '|' || status_kind || '|' || updated_at";
  const std::string before = entity(columns, "Acme Corp");
  clock.advance_ms(5);
  // The history copy refused, and the update after it.
  for (const char* when : {"BEFORE INSERT ON world_entity_versions", "BEFORE UPDATE ON world_entities"}) {
    SCOPED_TRACE(when);
    exec(fmt::format("CREATE TRIGGER refuse {} BEGIN SELECT RAISE(ABORT, 'refused'); END", when));
    EXPECT_FALSE(storage::correct_world_entity(s, "Acme Corp", "org", "our main supplier", "paid"));
    exec("DROP TRIGGER refuse");
    EXPECT_EQ(entity(columns, "Acme Corp"), before);
    EXPECT_EQ(one("SELECT count(*) FROM world_entity_versions"), "0");
  }
  EXPECT_TRUE(storage::correct_world_entity(s, "Acme Corp", "org", "our main supplier", "paid"));
  EXPECT_EQ(one("SELECT count(*) FROM world_entity_versions"), "1");
}

TEST_F(WorldEntities, CorrectionsListNewestFirstAndJoinACallersTransaction) {
  see("Acme Corp", "org", "supplier");
  // Three corrections within one millisecond still list in the order made.
  for (const char* summary : {"one", "two", "three"})
    EXPECT_TRUE(storage::correct_world_entity(s, "Acme Corp", "org", summary, std::nullopt));
  std::vector<std::string> held;
  for (const auto& v : storage::world_entity_history(s, "ACME CORP", "org", 20)) {
    EXPECT_EQ(v.reason, "user_correction");
    held.push_back(v.summary);
  }
  EXPECT_EQ(held, (std::vector<std::string>{"two", "one", "supplier"}));
  EXPECT_EQ(storage::world_entity_history(s, "Acme Corp", "org", 2).size(), 2u);

  // Inside a transaction of the caller's, the correction is part of it:
  // rolled back with it, history and row alike.
  exec("BEGIN");
  EXPECT_TRUE(storage::correct_world_entity(s, "Acme Corp", "org", "four", std::nullopt));
  exec("ROLLBACK");
  EXPECT_EQ(entity("summary", "Acme Corp"), "three");
  EXPECT_EQ(one("SELECT count(*) FROM world_entity_versions"), "3");
}

TEST_F(WorldEntities, SameNameRowsFoldIntoTheHighestKind) {
  see("ACME", "project", "short", "kick-off friday", "action_needed", {"", "Slack", "", "episode"});
  clock.advance_ms(1000);
  see("Acme", "org", "the longer summary of acme");  // no status, no class
  exec("UPDATE world_entities SET origin = NULL, source_app = NULL WHERE kind = 'org'");
  exec("INSERT INTO world_entity_versions (name, kind, summary, reason, held_from, replaced_at) "
       "VALUES ('acme', 'project', 'older', 'observed', 1, 2)");  // any letter case of the name
  see("Globex", "org");
  vlog::Capture log;
  EXPECT_EQ(storage::merge_same_name_entities(s), 1);
  EXPECT_EQ(one("SELECT count(*) FROM world_entities"), "2");
  EXPECT_EQ(entity("name || '|' || kind || '|' || summary || '|' || status || '|' || status_kind || '|' || origin || "
                   "'|' || source_app",
                   "acme"),
            "Acme|org|the longer summary of acme|kick-off friday|action_needed|episode|Slack");
  // The folded row's history is the keeper's now.
  EXPECT_EQ(storage::world_entity_history(s, "Acme", "org", 20).size(), 1u);
  EXPECT_NE(log.text().find("[world] merged <6 bytes withheld> into <6 bytes withheld> (org)"), std::string::npos)
      << log.text();
  EXPECT_EQ(storage::merge_same_name_entities(s), 0);
}

}  // namespace
