// Digesting one record into the world model through a digest seam, on a
// real store: the known-entities block, the revised entities and the facts
// that ended.
#include <gtest/gtest.h>

#include "core/log.h"
#include "loops/world_digest.h"
#include "loops_fixture.h"
#include "storage/people/people.h"
#include "storage/world/world.h"

namespace {

using deliberation::WorldDigest;
using loops_test::kNow;

class WorldDigestTest : public loops_test::LoopsDbTest {
 protected:
  // Entities updated one second apart, in the order given.
  void entity(const std::string& name, const std::string& kind = "project",
              std::optional<std::string> status = std::nullopt) {
    clock.advance_ms(1000);
    storage::upsert_world_entity(s, {name, kind, name + " summary text", status, std::nullopt, std::nullopt,
                                     std::nullopt, {}},
                                 {"", "Slack", "", "thread"});
  }
  std::string known_for(const std::string& text) {
    std::string seen;
    auto r = jobs::digest_text_into_world_with(s, text, "Standup", "meeting",
                                               [&](std::string_view known, std::string_view) -> Result<WorldDigest> {
                                                 seen = known;
                                                 return WorldDigest{};
                                               });
    EXPECT_TRUE(r);
    return seen;
  }
};

TEST_F(WorldDigestTest, TheKnownBlockPutsNamedEntitiesFirstAndKeepsEight) {
  EXPECT_EQ(known_for("nothing known yet"), "(none yet)");
  for (const char* n : {"Atlas", "Beacon", "Comet", "Delta", "Ember", "Falcon", "Gamma", "Harbor", "Iris", "Juno"})
    entity(n);
  entity("Kite", "project", "waiting on legal");
  // Nothing named: the eight most recently updated.
  EXPECT_EQ(known_for("a text about nothing in particular"),
            "- Kite (project): Kite summary text [waiting on legal]\n"
            "- Juno (project): Juno summary text [no pending status]\n"
            "- Iris (project): Iris summary text [no pending status]\n"
            "- Harbor (project): Harbor summary text [no pending status]\n"
            "- Gamma (project): Gamma summary text [no pending status]\n"
            "- Falcon (project): Falcon summary text [no pending status]\n"
            "- Ember (project): Ember summary text [no pending status]\n"
            "- Delta (project): Delta summary text [no pending status]");
  // Named ones come first; words under three letters pull nothing forward.
  std::string named = known_for("The ATLAS launch, with ux and ai, and comet.");
  // Named ones first, newest first within each group.
  EXPECT_TRUE(named.starts_with("- Comet (project): Comet summary text [no pending status]\n"
                                "- Atlas (project): Atlas summary text [no pending status]\n- Kite"))
      << named;
  EXPECT_EQ(std::count(named.begin(), named.end(), '\n'), 7);
  EXPECT_EQ(known_for("ai ux"), known_for("a text about nothing in particular"));

  // A person whose relation to the user is settled carries it.
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('p', 'Mira Shah', 1)");
  exec("INSERT INTO person_facts (person_id, fact_type, value, confidence, first_seen_at, last_seen_at) "
       "VALUES ('p', 'relation', 'manager', 'user_confirmed', 1, 1)");
  entity("Mira Shah", "person");
  exec("UPDATE world_entities SET person_id = 'p' WHERE name = 'Mira Shah'");
  EXPECT_TRUE(known_for("mira").starts_with(
      "- Mira Shah (person): Mira Shah summary text [no pending status] [relation to user: manager]\n"))
      << known_for("mira");
}

TEST_F(WorldDigestTest, ADigestRevisesEntitiesAndEndsFactsUnlessConfirmed) {
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('p', 'Mira Shah', 1)");
  exec(fmt::format("INSERT INTO person_facts (person_id, fact_type, value, confidence, first_seen_at, last_seen_at) "
                   "VALUES ('p', 'employer', 'Acme', 'confirmed', {0}, {0}), "
                   "('p', 'role', 'Designer', 'user_confirmed', {0}, {0})",
                   kNow - 1000));
  WorldDigest d;
  d.entities.push_back({"Orbit Launch", "project", "The Q3 launch of Orbit", "slides due Friday", "action_needed",
                        std::nullopt, std::nullopt, {}});
  d.retired = {{"Mira Shah", "employer", "acme"}, {"Mira Shah", "role", "Designer"}, {"Nobody", "role", "x"}};
  vlog::Capture cap;
  ASSERT_TRUE(jobs::digest_text_into_world_with(s, "Mira left Acme. Orbit slides due Friday.", "Standup", "meeting",
                                                [&](std::string_view, std::string_view) { return d; }));
  EXPECT_EQ(cap.text(),
            "[world] retired <9 bytes withheld>'s employer = <4 bytes withheld> -- the record says it ended\n");
  EXPECT_EQ(one("SELECT valid_until FROM person_facts WHERE fact_type = 'employer'"), std::to_string(kNow));
  EXPECT_EQ(one("SELECT valid_until FROM person_facts WHERE fact_type = 'role'"), "NULL");
  EXPECT_EQ(one("SELECT summary, status FROM world_entities WHERE name = 'Orbit Launch'"),
            "The Q3 launch of Orbit|slides due Friday");

  // A failed digest is returned as it is and nothing is written.
  auto r = jobs::digest_text_into_world_with(s, "Other text", "Screen", "episode",
                                             [](std::string_view, std::string_view) -> Result<WorldDigest> {
                                               return fail("The model could not be reached.");
                                             });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The model could not be reached.");
  EXPECT_EQ(one("SELECT count(*) FROM world_entities"), "1");
}

}  // namespace
