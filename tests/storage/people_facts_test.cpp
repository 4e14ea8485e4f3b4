// Facts about people: how sightings earn trust, the user's confirmations
// and rejections, observed ends, settled values, quotes, fact type words and
// value groups.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/text.h"
#include "storage/people/people.h"
#include "people_fixture.h"

namespace {

using namespace people_test;

class PeopleFactsTest : public PeopleStoreTest {
 protected:
  PeopleFactsTest() {
    person("ana", "Ana");
    person("ben", "Ben");
  }
  // value|confidence|observation_count of the person's facts of a type, by value.
  std::vector<std::string> facts(const std::string& type, const std::string& who = "ana") {
    return rows(fmt::format("SELECT value, confidence, observation_count FROM person_facts "
                            "WHERE person_id = '{}' AND fact_type = '{}' ORDER BY value",
                            who, type));
  }
  std::optional<storage::SettledFact> relation(const std::string& who = "ana") { return storage::relation_for(s, who); }
  bool conflict(const std::string& type, const std::string& who = "ana") {
    auto guard = db_lock::lock(s.db());
    return storage::fact_conflict_for_conn(guard.conn(), who, type);
  }
};

using V = std::vector<std::string>;

TEST_F(PeopleFactsTest, TrustGrowsWithDistinctConversations) {
  observe("ana", "employer", "ACME", "c1", kNow, "first");
  observe("ana", "employer", "Acme", "c1", kNow + 5, "again");
  // One conversation read twice: one sighting, still tentative; the text
  // first written stays, the rest follows the latest sighting.
  EXPECT_EQ(facts("employer"), V{"ACME|tentative|1"});
  EXPECT_EQ(one("SELECT first_seen_at, last_seen_at, source_excerpt FROM person_facts"),
            fmt::format("{}|{}|again", kNow, kNow + 5));
  observe("ana", "employer", "acme", "c2");
  EXPECT_EQ(facts("employer"), V{"ACME|confirmed|2"});

  // Sightings without a conversation id all count as one conversation.
  observe("ana", "role", "lead", "");
  observe("ana", "role", "lead", "");
  EXPECT_EQ(facts("role"), V{"lead|tentative|1"});
}

TEST_F(PeopleFactsTest, RejectionBlocksEveryLaterSightingInAnyCase) {
  observe("ana", "employer", "Acme", "c1");
  storage::reject_fact_values(s, "ana", "employer", {"Acme"});
  EXPECT_EQ(facts("employer"), V{});
  observe("ana", "employer", "ACME", "c2");
  EXPECT_EQ(facts("employer"), V{});
  EXPECT_EQ(one("SELECT COUNT(*) FROM person_fact_observations"), "0");
  EXPECT_EQ(storage::rejected_fact_values(s, "ana", "employer"), V{"Acme"});
  // The user's confirmation lifts the rejection.
  storage::set_person_fact_user_confirmed(s, "ana", "employer", " acme ");
  EXPECT_EQ(facts("employer"), V{"acme|user_confirmed|0"});
  EXPECT_EQ(storage::rejected_fact_values(s, "ana", "employer"), V{});
}

TEST_F(PeopleFactsTest, GroupedFormsConfirmEachOther) {
  observe("ana", "employer", "Acme", "c1");
  observe("ana", "employer", "ACME Corp", "c2");
  EXPECT_EQ(facts("employer"), (V{"ACME Corp|tentative|1", "Acme|tentative|1"}));
  storage::set_canonical_values(s, "ana", "employer", {{"Acme", "Acme"}, {"ACME Corp", "Acme"}, {"Nothing", "Acme"}});
  EXPECT_EQ(facts("employer"), (V{"ACME Corp|confirmed|1", "Acme|confirmed|1"}));
  auto guard = db_lock::lock(s.db());
  EXPECT_EQ(storage::settled_fact_for_conn(guard.conn(), "ana", "employer")->value, "Acme");
}

TEST_F(PeopleFactsTest, UserConfirmationSupersedesTheOtherValues) {
  int64_t brother = fact("ana", "relation", "brother", "tentative");
  int64_t cousin = fact("ana", "relation", "cousin", "confirmed");
  int64_t old = fact("ana", "relation", "friend", "tentative", kNow, kNow, "valid_until = 5, superseded_by = 999");
  clock.set_now_ms(kNow + 100);
  storage::set_person_fact_user_confirmed(s, "ana", "relation", "My Sister.");
  std::string sister = one("SELECT id FROM person_facts WHERE value = 'sister'");
  EXPECT_EQ(one("SELECT confidence, first_seen_at FROM person_facts WHERE id = " + sister),
            fmt::format("user_confirmed|{}", kNow + 100));
  for (int64_t id : {brother, cousin})
    EXPECT_EQ(one(fmt::format("SELECT valid_until, superseded_by FROM person_facts WHERE id = {}", id)),
              fmt::format("{}|{}", kNow + 100, sister));
  // Superseded earlier: stays with its earlier replacement.
  EXPECT_EQ(one(fmt::format("SELECT valid_until, superseded_by FROM person_facts WHERE id = {}", old)), "5|999");
  auto r = relation();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, "sister");
  EXPECT_EQ(r->confidence, "user_confirmed");
  EXPECT_FALSE(conflict("relation"));

  // Confirming an ended value makes it current again, ending the other.
  storage::set_person_fact_user_confirmed(s, "ana", "relation", "cousin");
  EXPECT_EQ(one(fmt::format("SELECT confidence, valid_until, superseded_by FROM person_facts WHERE id = {}", cousin)),
            "user_confirmed|NULL|NULL");
  EXPECT_EQ(one("SELECT superseded_by FROM person_facts WHERE id = " + sister), std::to_string(cousin));
  auto confirmed = storage::confirmed_fact_values(s, "ana", "relation");
  std::sort(confirmed.begin(), confirmed.end());
  EXPECT_EQ(confirmed, (V{"cousin", "sister"}));
}

TEST_F(PeopleFactsTest, SettledValueAndConflict) {
  // One tentative value settles to nothing.
  fact("ana", "relation", "colleague", "tentative");
  EXPECT_FALSE(relation());
  EXPECT_FALSE(conflict("relation"));
  // One confirmed value settles; two that disagree are a conflict.
  fact("ana", "relation", "friend", "confirmed");
  EXPECT_EQ(relation()->value, "friend");
  EXPECT_EQ(relation()->confidence, "confirmed");
  fact("ana", "relation", "brother", "confirmed");
  EXPECT_FALSE(relation());
  EXPECT_TRUE(conflict("relation"));
  // An ended value no longer counts.
  exec(fmt::format("UPDATE person_facts SET valid_until = {} WHERE value = 'brother'", kNow - 1));
  EXPECT_EQ(relation()->value, "friend");
  EXPECT_FALSE(conflict("relation"));
  // An end still ahead does not end it yet.
  exec(fmt::format("UPDATE person_facts SET valid_until = {} WHERE value = 'brother'", kNow + 1));
  EXPECT_TRUE(conflict("relation"));

  // Two current user-confirmed values: the one that became true last.
  fact("ben", "relation", "mentor", "user_confirmed", 10, 50);
  fact("ben", "relation", "boss", "user_confirmed", 20, 30);
  EXPECT_EQ(relation("ben")->value, "boss");
}

TEST_F(PeopleFactsTest, RejectingAFormRejectsItsWholeGroup) {
  fact("ana", "employer", "Acme", "confirmed", kNow, kNow, "canonical_value = 'Acme'");
  int64_t corp = fact("ana", "employer", "ACME Corp", "confirmed", kNow, kNow, "canonical_value = 'Acme'");
  sighting(corp, "c1");
  fact("ana", "employer", "Globex", "confirmed");
  storage::reject_person_fact(s, "ana", "employer", "acme corp");
  EXPECT_EQ(facts("employer"), V{"Globex|confirmed|1"});
  EXPECT_EQ(one("SELECT COUNT(*) FROM person_fact_observations"), "0");
  auto rejected = storage::rejected_fact_values(s, "ana", "employer");
  std::sort(rejected.begin(), rejected.end());
  EXPECT_EQ(rejected, (V{"ACME Corp", "Acme"}));
  observe("ana", "employer", "acme", "c9");
  EXPECT_EQ(facts("employer"), V{"Globex|confirmed|1"});
}

TEST_F(PeopleFactsTest, ObservedEnds) {
  fact("ana", "employer", "Acme", "confirmed");
  fact("ana", "role", "lead", "user_confirmed");
  EXPECT_FALSE(storage::retire_person_fact_observed(s, "ana", "role", "lead", kNow - 10));
  EXPECT_EQ(one("SELECT valid_until FROM person_facts WHERE value = 'lead'"), "NULL");

  EXPECT_TRUE(storage::retire_person_fact_observed(s, "ana", "employer", " acme ", kNow - 10));
  // A later end keeps the earlier one; an earlier one replaces it.
  EXPECT_FALSE(storage::retire_person_fact_observed(s, "ana", "employer", "Acme", kNow - 5));
  EXPECT_TRUE(storage::retire_person_fact_observed(s, "ana", "employer", "Acme", kNow - 20));
  // Seeing it again does not make it current.
  observe("ana", "employer", "Acme", "c1");
  EXPECT_EQ(one("SELECT valid_until FROM person_facts WHERE value = 'Acme'"), std::to_string(kNow - 20));
}

TEST_F(PeopleFactsTest, QuotesCutTheSentenceThatStatesTheValue) {
  const std::string text = "Mum: My sister lives in the city. She is a doctor.\r\nDad: see you";
  struct Case {
    std::string text, value, excerpt;
  } cases[] = {
      {text, "doctor", "Mum: She is a doctor."},
      {text, "City", "Mum: My sister lives in the city."},
      {text, " see you ", "Dad: see you"},
      {text, "surgeon", "surgeon"},
      // No label, or one too long to be a speaker: the sentence alone.
      {"We met. Her manager is Ravi! Fine", "ravi", "Her manager is Ravi!"},
      {std::string(41, 'x') + ": it is Ravi. ok", "ravi", std::string(41, 'x') + ": it is Ravi."},
      // The label names the value: the whole line is the body.
      {"Ravi: hello there. bye", "ravi", "Ravi: hello there."},
      // Across a sentence end: the whole line.
      {"Ana: works at Acme. Corp is big", "acme. corp", "Ana: works at Acme. Corp is big"},
      {"Ana: lives in Pune\u0964 Works at Acme", "pune", "Ana: lives in Pune\u0964"},
      {"Ana: v1.2 is out. done", "v1.2", "Ana: v1.2 is out."},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string type = fmt::format("t{}", n++);
    {
      auto guard = db_lock::lock(s.db());
      storage::observe_fact_with_quote_for_conn(guard.conn(), "ana", type, c.value,
                                                storage::EntitySource{"c1", "Slack", c.text, "thread"}, kNow);
    }
    EXPECT_EQ(one(fmt::format("SELECT source_excerpt FROM person_facts WHERE fact_type = '{}'", type)), c.excerpt)
        << c.value;
  }
  // A relation is stored normalised; the excerpt is that of the sighting.
  {
    auto guard = db_lock::lock(s.db());
    storage::observe_fact_with_quote_for_conn(guard.conn(), "ben", "relation", "My Boss!",
                                              storage::EntitySource{"c1", "Slack", "Ben: he is my boss! yes", ""}, kNow);
  }
  EXPECT_EQ(one("SELECT value, excerpt FROM person_facts f JOIN person_fact_observations o ON o.fact_id = f.id "
                "WHERE person_id = 'ben'"),
            "boss|Ben: he is my boss!");
}

TEST_F(PeopleFactsTest, ExcerptsAreClippedTo300Characters) {
  EXPECT_EQ(storage::clip_excerpt(std::string(299, 'a') + " b"), std::string(299, 'a'));
  EXPECT_EQ(storage::clip_excerpt("  " + std::string(310, 'e')), std::string(298, 'e'));
  EXPECT_EQ(storage::clip_excerpt(std::string(301, 'x') + "\u00e9"), std::string(300, 'x'));
  EXPECT_EQ(text::char_count(storage::clip_excerpt(std::string(400, 'x').replace(0, 2, "\u00e9"))), 300u);
}

TEST_F(PeopleFactsTest, RelationsAreNormalised) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"My Sister.", "sister"},       {"the  Team Lead", "team lead"}, {"our manager!", "manager"},
               {" ,.An Old  Friend!. ", "old friend"}, {"mentor", "mentor"},       {"My  the boss", "boss"},
               {"anna", "anna"},                {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(storage::normalise_relation(c.in), c.out) << c.in;
}

TEST_F(PeopleFactsTest, FactTypeWords) {
  struct Case {
    const char* word;
    std::optional<std::string> kind;
  } cases[] = {
      {" Date of birth ", "birthday"}, {"works-at", "employer"}, {"hobby", std::nullopt},
      {"Job Title", "role"},           {"organization", "employer"}, {"responsible for", "works_on"},
      {"BDAY", "birthday"},            {"wedding-anniversary", "anniversary"}, {"relationship", "relation"},
      {"relation to user", "relation"}, {"", std::nullopt},       {"date  of birth", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(people::fact_kind_in(c.word), c.kind) << c.word;
}

TEST_F(PeopleFactsTest, FactTypesLeaveOutRelation) {
  fact("ana", "relation", "friend");
  fact("ana", "note", "likes tea", "user_confirmed", kNow, kNow, "valid_until = 1");
  fact("ana", "employer", "Acme");
  fact("ben", "role", "lead");
  auto guard = db_lock::lock(s.db());
  EXPECT_EQ(storage::fact_types_for_conn(guard.conn(), "ana"), (V{"employer", "note"}));
}

TEST_F(PeopleFactsTest, StaleFactsAreTrustedValuesGoneQuietWhileThePersonWasNot) {
  constexpr int64_t kDay = 86'400'000;
  constexpr int64_t kWindow = 60 * kDay;
  const int64_t seen = kNow - 61 * kDay;
  fact("ana", "employer", "Acme", "confirmed", seen, seen);
  fact("ana", "role", "lead", "user_confirmed", seen, seen);
  fact("ana", "city", "Pune", "tentative", seen, seen);
  fact("ana", "team", "Core", "confirmed", seen, seen, fmt::format("valid_until = {}", kNow - 1));
  fact("ana", "pet", "cat", "confirmed", kNow - 59 * kDay, kNow - 59 * kDay);
  fact("ben", "employer", "Globex", "confirmed", seen, seen);
  fact("ben", "role", "boss", "confirmed", seen, seen);
  auto summary = [](std::string id, std::optional<int64_t> last) {
    storage::PersonSummary p;
    p.person_id = id;
    p.display_name = "Name of " + id;
    p.last_interaction_ts = last;
    return p;
  };
  // Ana was in touch 31 days after her values were last seen; Ben only 30.
  std::vector<storage::PersonSummary> people = {summary("ana", seen + 31 * kDay), summary("ben", seen + 30 * kDay)};
  auto stale = storage::stale_confirmed_facts_among(s, people, kNow, kWindow);
  std::vector<std::string> got;
  for (const auto& f : stale) got.push_back(fmt::format("{}|{}|{}|{}|{}", f.person_id, f.display_name, f.fact_type,
                                                        f.value, f.last_seen_at));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (V{fmt::format("ana|Name of ana|employer|Acme|{}", seen),
                    fmt::format("ana|Name of ana|role|lead|{}", seen)}));
  // Without a last interaction, or not in the listing: nothing.
  EXPECT_TRUE(storage::stale_confirmed_facts_among(s, {summary("ana", std::nullopt)}, kNow, kWindow).empty());
  EXPECT_TRUE(storage::stale_confirmed_facts_among(s, {}, kNow, kWindow).empty());
}

// ---- value groups ----

TEST_F(PeopleFactsTest, GroupsNeedingALook) {
  auto listed = [&](int64_t limit = 10) {
    std::vector<std::string> out;
    for (const auto& g : storage::fact_groups_needing_canonicalisation(s, limit)) {
      auto values = g.values;
      std::sort(values.begin(), values.end());
      std::string line = g.person_id + "|" + g.display_name + "|" + g.fact_type + "|";
      for (const auto& v : values) line += v + ",";
      out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // One value and no rejection: not listed; after a rejection it is.
  fact("ana", "employer", "Acme");
  EXPECT_EQ(listed(), V{});
  exec("INSERT INTO person_fact_rejections (person_id, fact_type, value, rejected_at) "
       "VALUES ('ana', 'employer', 'Initech', 1)");
  EXPECT_EQ(listed(), V{"ana|Ana|employer|Acme,"});
  // The only ungrouped rows user-confirmed: not listed.
  fact("ana", "role", "lead", "user_confirmed");
  fact("ana", "role", "manager", "tentative", kNow, kNow, "canonical_value = 'manager'");
  EXPECT_EQ(listed(), V{"ana|Ana|employer|Acme,"});
  // A person without a people row is named by id.
  exec("PRAGMA foreign_keys = OFF");
  fact("zed", "role", "a");
  fact("zed", "role", "b");
  exec("PRAGMA foreign_keys = ON");
  EXPECT_EQ(listed(), (V{"ana|Ana|employer|Acme,", "zed|zed|role|a,b,"}));

  for (const char* t : {"t1", "t2", "t3"}) {
    fact("ben", t, "x");
    fact("ben", t, "y");
  }
  auto two = storage::fact_groups_needing_canonicalisation(s, 2);
  ASSERT_EQ(two.size(), 2u);
  for (const auto& g : two) EXPECT_FALSE(g.values.empty());
}

TEST_F(PeopleFactsTest, GroupingAndSettling) {
  fact("ana", "employer", "Acme");
  fact("ana", "employer", "Initech", "user_confirmed");
  fact("ana", "employer", "Globex", "tentative", kNow, kNow, "canonical_value = 'Big Globex'");
  storage::set_canonical_values(s, "ana", "employer", {{"initech", "Acme"}});
  EXPECT_EQ(one("SELECT canonical_value, confidence FROM person_facts WHERE value = 'Initech'"), "NULL|user_confirmed");

  auto canon = [&] { return rows("SELECT value, coalesce(canonical_value, '-') FROM person_facts ORDER BY value"); };
  storage::settle_ungrouped_values(s, "ana", "employer", {"ACME", "Globex", "Initech"});
  V settled = {"Acme|Acme", "Globex|Big Globex", "Initech|Initech"};
  EXPECT_EQ(canon(), settled);
  storage::settle_ungrouped_values(s, "ana", "employer", {"ACME", "Globex", "Initech"});
  EXPECT_EQ(canon(), settled);
}

}  // namespace
