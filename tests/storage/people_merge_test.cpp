// Merging two people into one and splitting an alias off, with foreign keys
// on as the program runs.
#include <gtest/gtest.h>

#include "storage/people/people.h"
#include "people_fixture.h"

namespace {

using namespace people_test;
using V = std::vector<std::string>;

class PeopleMergeTest : public PeopleStoreTest {
 protected:
  PeopleMergeTest() {
    person("k", "Ana");
    person("m", "Ana M");
    exec("INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES ('k', 'Slack', 'Ana'), "
         "('m', 'WhatsApp', 'Ana M'), ('m', 'Slack', 'ana m')");
    exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                     "last_message_at) VALUES ('c1', 'WhatsApp', 'w|Ana M', 'Ana M', {0}, {0}, {0})",
                     kNow));
  }

  // Every row of every table a merge touches, to show a failed merge
  // changed nothing.
  std::string everything() {
    std::string out;
    for (const char* t : {"people", "person_aliases", "person_facts", "person_fact_observations",
                          "person_fact_rejections", "person_cards", "tasks", "messages", "session_turns",
                          "world_entities", "world_events", "memory_edges", "situations", "situation_runs",
                          "briefing_items", "person_identities"})
      for (const auto& r : rows(fmt::format("SELECT * FROM {} ORDER BY 1", t))) out += std::string(t) + ": " + r + "\n";
    return out;
  }

  // One row pointing at m in every table the merge repoints.
  void rows_of_m() {
    add("t1", "send deck", "person_id = 'm'");
    exec(fmt::format("INSERT INTO messages (conversation_id, direction, text, text_hash, ts_utc, person_id) "
                     "VALUES ('c1', 'incoming', 'hi', 'h1', {}, 'm')",
                     kNow));
    exec(fmt::format("INSERT INTO sessions (id, title, kind, source_app, started_at, status) "
                     "VALUES ('s1', 'chat', 'chat', 'Quillet', {}, 'assisted')",
                     kNow));
    exec(fmt::format("INSERT INTO session_turns (session_id, turn_index, speaker, text, person_id, created_at) "
                     "VALUES ('s1', 0, 'user', 'about Ana', 'm', {})",
                     kNow));
    exec(fmt::format("INSERT INTO world_entities (name, kind, summary, updated_at, person_id, learned_from) "
                     "VALUES ('Acme', 'org', 's', {}, 'm', 'm')",
                     kNow));
    exec("INSERT INTO world_events (ts, kind, commitment_id, person_id) VALUES (1, 'commitment_opened', 't1', 'm')");
    exec(fmt::format("INSERT INTO procedures (id, kind, person_id, title, first_seen_at, last_seen_at, updated_at) "
                     "VALUES ('p1', 'reply', 'm', 'p', {0}, {0}, {0})",
                     kNow));
    exec("INSERT INTO procedure_evidence (procedure_id, source_kind, source_id, person_id, seen_at) "
         "VALUES ('p1', 'message', '1', 'm', 1)");
    exec(fmt::format("INSERT INTO portrait_traits (id, kind, statement, person_id, first_seen_at, last_seen_at, "
                     "updated_at) VALUES ('tr1', 'habit', 'replies fast', 'm', {0}, {0}, {0})",
                     kNow));
    exec("INSERT INTO situation_runs (person_id, at, \"trigger\", story_chars) VALUES ('m', 1, 'x', 0)");
    exec("INSERT INTO briefing_items (briefed_at, channel, item_kind, item_key, person_id, score, reasons) "
         "VALUES (1, 'morning', 'person', 'k1', 'm', 1.0, '[]')");
  }

  void edge(const std::string& src_kind, const std::string& src_id, const std::string& dst_kind,
            const std::string& dst_id, const std::string& relation, double stability = 1.0) {
    exec(fmt::format("INSERT INTO memory_edges (src_kind, src_id, dst_kind, dst_id, relation, stability, "
                     "first_seen_at, last_seen_at) VALUES ('{}', '{}', '{}', '{}', '{}', {}, 1, 1)",
                     src_kind, src_id, dst_kind, dst_id, relation, stability));
  }
};

TEST_F(PeopleMergeTest, EverythingOfTheMergedPersonMovesToTheKeptOne) {
  rows_of_m();
  ASSERT_TRUE(storage::merge_people(s, "k", "m"));
  EXPECT_EQ(rows("SELECT id FROM people"), V{"k"});
  for (const char* t : {"tasks", "messages", "session_turns", "world_entities", "world_events", "procedures",
                        "procedure_evidence", "portrait_traits", "situation_runs", "briefing_items"})
    EXPECT_EQ(one(fmt::format("SELECT group_concat(DISTINCT person_id) FROM {}", t)), "k") << t;
  EXPECT_EQ(one("SELECT learned_from FROM world_entities"), "k");
  EXPECT_EQ(rows("SELECT person_id, app_name, raw_name FROM person_aliases ORDER BY app_name, raw_name"),
            (V{"k|Slack|Ana", "k|Slack|ana m", "k|WhatsApp|Ana M"}));
}

TEST_F(PeopleMergeTest, OnlyTwoPeopleThatExistMerge) {
  rows_of_m();
  std::string before = everything();
  EXPECT_FALSE(storage::merge_people(s, "k", "k"));
  EXPECT_FALSE(storage::merge_people(s, "k", "nobody"));
  EXPECT_FALSE(storage::merge_people(s, "nobody", "m"));
  EXPECT_EQ(everything(), before);
}

TEST_F(PeopleMergeTest, AFailingStatementChangesNothing) {
  rows_of_m();
  int64_t f = fact("m", "employer", "Acme");
  sighting(f, "c1");
  edge("person", "m", "workstream", "w1", "knows");
  std::string before = everything();
  // The very last statement fails, after every other one ran.
  exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON people BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(storage::merge_people(s, "k", "m"));
  EXPECT_EQ(everything(), before);
  // The connection is left fit for the next merge.
  exec("DROP TRIGGER refuse_delete");
  EXPECT_TRUE(storage::merge_people(s, "k", "m"));
}

TEST_F(PeopleMergeTest, SharedFactsBecomeOne) {
  int64_t kf = fact("k", "employer", "Acme", "tentative", 100, 500);
  int64_t mf = fact("m", "employer", "ACME", "user_confirmed", 50, 300);
  sighting(kf, "c1");
  sighting(mf, "c1");  // the same conversation on both sides
  sighting(mf, "c2");
  int64_t only_m = fact("m", "role", "lead", "tentative", 7, 8);
  sighting(only_m, "c3");
  ASSERT_TRUE(storage::merge_people(s, "k", "m"));
  EXPECT_EQ(rows("SELECT person_id, fact_type, value, confidence, observation_count, first_seen_at, last_seen_at "
                 "FROM person_facts ORDER BY fact_type"),
            (V{"k|employer|Acme|user_confirmed|2|50|500", "k|role|lead|tentative|1|7|8"}));
  EXPECT_EQ(rows(fmt::format("SELECT conversation_id FROM person_fact_observations WHERE fact_id = {} "
                             "ORDER BY conversation_id",
                             kf)),
            (V{"c1", "c2"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM person_fact_observations"), "3");
}

TEST_F(PeopleMergeTest, EndedFactsStayEnded) {
  // m said "sister" superseding "brother", and saw "Acme" end.
  int64_t sister = fact("m", "relation", "sister", "user_confirmed", 40, 40);
  fact("m", "relation", "brother", "confirmed", 10, 20, fmt::format("valid_until = 40, superseded_by = {}", sister));
  fact("m", "employer", "Acme", "confirmed", 10, 20, "valid_until = 30");
  // k already has "Sister": m's row joins it.
  int64_t k_sister = fact("k", "relation", "Sister", "tentative", 45, 45);
  ASSERT_TRUE(storage::merge_people(s, "k", "m"));
  EXPECT_EQ(rows("SELECT value, coalesce(valid_until, '-'), coalesce(superseded_by, '-') FROM person_facts "
                 "ORDER BY value"),
            (V{"Acme|30|-", "Sister|-|-", fmt::format("brother|40|{}", k_sister)}));
  auto r = storage::relation_for(s, "k");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, "Sister");
}

TEST_F(PeopleMergeTest, RowsThatAllowOnePerPersonKeepTheKeptOnes) {
  exec("INSERT INTO situations (person_id, summary, updated_at) VALUES ('k', 'kept story', 1), ('m', 'gone story', 2)");
  exec("INSERT INTO person_cards (person_id, name, summary, built_at) VALUES ('m', 'Ana M', 'card', 1)");
  edge("person", "k", "workstream", "w1", "works_with");
  edge("person", "m", "workstream", "w1", "works_with", 0.5);  // the same edge as k's: dropped
  edge("person", "m", "workstream", "w1", "met", 0.5);
  edge("task", "m", "workstream", "w1", "about");  // another kind with the same id: untouched
  edge("episode", "e1", "person", "m", "with");
  exec("INSERT INTO person_fact_rejections (person_id, fact_type, value, rejected_at) VALUES "
       "('k', 'employer', 'Initech', 1), ('m', 'employer', 'INITECH', 2), ('m', 'role', 'intern', 3)");
  ASSERT_TRUE(storage::merge_people(s, "k", "m"));
  EXPECT_EQ(rows("SELECT person_id, summary FROM situations"), V{"k|kept story"});
  EXPECT_EQ(one("SELECT COUNT(*) FROM person_cards"), "0");
  EXPECT_EQ(rows("SELECT src_kind, src_id, dst_kind, dst_id, relation, stability FROM memory_edges ORDER BY id"),
            (V{"person|k|workstream|w1|works_with|1.0", "person|k|workstream|w1|met|0.5",
               "task|m|workstream|w1|about|1.0", "episode|e1|person|k|with|1.0"}));
  EXPECT_EQ(rows("SELECT person_id, value FROM person_fact_rejections ORDER BY value"),
            (V{"k|Initech", "k|intern"}));
  // A crossed-out value of m stays crossed out for k.
  observe("k", "role", "Intern", "c9");
  EXPECT_EQ(one("SELECT COUNT(*) FROM person_facts"), "0");
}

TEST_F(PeopleMergeTest, CrossedOutValuesStayOutAndIdentitiesMove) {
  // k crossed out Initech, which m still holds; m crossed out "intern",
  // which k holds, even as confirmed.
  exec("INSERT INTO person_fact_rejections (person_id, fact_type, value, rejected_at) VALUES "
       "('k', 'employer', 'Initech', 1), ('m', 'role', 'intern', 2)");
  sighting(fact("m", "employer", "INITECH"), "c1");
  sighting(fact("k", "role", "Intern", "user_confirmed"), "c2");
  sighting(fact("m", "employer", "Acme"), "c3");
  exec("INSERT INTO person_identities (person_key, kind, value, source, seen_at) VALUES "
       "('m', 'email', 'ana@example.org', 'google', 5), ('k', 'email', 'ana@example.org', 'calendly', 3), "
       "('m', 'phone', '+15550100', 'google', 4), ('name:ana m', 'email', 'am@example.org', 'calendly', 1)");
  ASSERT_TRUE(storage::merge_people(s, "k", "m"));
  EXPECT_EQ(rows("SELECT person_id, fact_type, value FROM person_facts"), V{"k|employer|Acme"});
  EXPECT_EQ(rows("SELECT conversation_id FROM person_fact_observations"), V{"c3"});
  EXPECT_EQ(rows("SELECT person_key, kind, value, source, seen_at FROM person_identities ORDER BY person_key, kind"),
            (V{"k|email|ana@example.org|calendly|5", "k|phone|+15550100|google|4",
               "name:ana m|email|am@example.org|calendly|1"}));
  // Neither comes back by a later sighting.
  observe("k", "employer", "initech", "c8");
  observe("k", "role", "Intern", "c9");
  EXPECT_EQ(rows("SELECT value FROM person_facts"), V{"Acme"});
}

TEST_F(PeopleMergeTest, SplittingMovesExactlyOneAlias) {
  exec(fmt::format("INSERT INTO messages (conversation_id, direction, text, text_hash, ts_utc, person_id, sender) "
                   "VALUES ('c1', 'incoming', 'hi', 'h1', {0}, 'm', 'Ana M'), "
                   "('c1', 'incoming', 'yo', 'h2', {0}, 'm', 'ana m')",
                   kNow));
  std::string before = everything();
  EXPECT_FALSE(storage::split_person_alias(s, "m", "WhatsApp", "ana m"));  // only in another case
  EXPECT_FALSE(storage::split_person_alias(s, "k", "WhatsApp", "Ana M"));  // another person's alias
  EXPECT_EQ(everything(), before);

  clock.set_now_ms(kNow + 7);
  auto id = storage::split_person_alias(s, "m", "WhatsApp", "Ana M");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(one("SELECT display_name, kind, created_at FROM people WHERE id = '" + *id + "'"),
            fmt::format("Ana M|unresolved|{}", kNow + 7));
  EXPECT_EQ(rows("SELECT app_name, raw_name FROM person_aliases WHERE person_id = '" + *id + "'"), V{"WhatsApp|Ana M"});
  EXPECT_EQ(rows("SELECT app_name, raw_name FROM person_aliases WHERE person_id = 'm'"), V{"Slack|ana m"});
  // The old person keeps every message, also those sent under the moved label.
  EXPECT_EQ(one("SELECT group_concat(person_id) FROM messages"), "m,m");
}

TEST_F(PeopleMergeTest, AFailedSplitLeavesNoPersonBehind) {
  exec("CREATE TRIGGER refuse_move BEFORE UPDATE ON person_aliases BEGIN SELECT RAISE(ABORT, 'refused'); END");
  std::string before = everything();
  EXPECT_FALSE(storage::split_person_alias(s, "m", "WhatsApp", "Ana M"));
  EXPECT_EQ(everything(), before);
}

}  // namespace
