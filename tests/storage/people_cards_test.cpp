// Person cards, the user's notes, facts read from cards, and the one-line
// people-context text built from relation, world view, facts and notes.
#include <gtest/gtest.h>

#include "storage/people/people.h"
#include "people_fixture.h"

namespace {

using namespace people_test;
using V = std::vector<std::string>;

constexpr int64_t kDay = 86'400'000;

class PeopleCardsTest : public PeopleStoreTest {
 protected:
  PeopleCardsTest() { person("jo", "Jo"); }
  std::optional<std::string> context(const std::string& id = "jo") { return storage::people_context_for(s, id); }
  void entity(const std::string& person_id, const std::string& summary, const std::string& status, int64_t at,
              const std::string& name = "Jo", const std::string& kind = "person") {
    exec(fmt::format("INSERT INTO world_entities (name, kind, summary, status, updated_at, person_id) "
                     "VALUES ('{}', '{}', '{}', {}, {}, '{}')",
                     name, kind, summary, status == "NULL" ? "NULL" : "'" + status + "'", at, person_id));
  }
  void thread(const std::string& id, const std::string& title, int64_t last, const std::string& app = "WhatsApp",
              const std::string& is_group = "0") {
    exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                     "last_message_at, is_group) VALUES ('{0}', '{1}', '{0}', '{2}', 0, 0, {3}, {4})",
                     id, app, title, last, is_group));
  }
  std::vector<std::pair<std::string, int64_t>> needing(int64_t limit = 10) {
    return storage::people_needing_cards(s, kNow - 14 * kDay, kNow - 3 * kDay, limit);
  }
};

TEST_F(PeopleCardsTest, TheContextLineJoinsRelationWorldViewFactsAndNotes) {
  fact("jo", "relation", "sister", "user_confirmed");
  fact("jo", "role", "baker", "confirmed");
  // An older world row of the same person is not the one shown.
  entity("jo", "Used to run a stall", "NULL", kNow - 5 * kDay, "Jo Stall");
  entity("jo", "Runs the bakery", "awaiting invoice", kNow);
  storage::add_person_note(s, "jo", "  likes tea ", kNow);
  const std::string line = "Jo (sister): Runs the bakery [awaiting invoice] (role: baker; note from the reader: likes tea)";
  EXPECT_EQ(context(), line);
  // The held form gives the same text to a caller that holds the lock.
  auto guard = db_lock::lock(s.db());
  EXPECT_EQ(storage::held::person_context_line(guard.conn(), "jo"), line);
}

TEST_F(PeopleCardsTest, ContextLineCases) {
  struct Case {
    const char* name;
    std::function<void()> seed;
    std::optional<std::string> line;
  } cases[] = {
      {"only a name", [] {}, std::nullopt},
      {"a brand has none, whatever is known",
       [this] {
         exec("UPDATE people SET kind = 'brand' WHERE id = 'jo'");
         fact("jo", "relation", "bank", "user_confirmed");
       },
       std::nullopt},
      {"two confirmed relations that disagree give no relation",
       [this] {
         fact("jo", "relation", "sister", "confirmed");
         fact("jo", "relation", "cousin", "confirmed");
       },
       std::nullopt},
      {"a tentative relation is not settled", [this] { fact("jo", "relation", "sister"); },
       std::nullopt},
      {"a world view with a blank status",
       [this] { entity("jo", "Runs the bakery", "  ", kNow); }, "Jo: Runs the bakery"},
      {"an entity of another kind is not the person's view",
       [this] { entity("jo", "A bakery", "open", kNow, "Jo Bakes", "organisation"); }, std::nullopt},
      {"each fact type in its own words, by type",
       [this] {
         fact("jo", "writes_in", "Hindi", "confirmed");
         fact("jo", "employer", "Acme", "user_confirmed");
         fact("jo", "reach_on", "Signal", "confirmed");
         fact("jo", "works_on", "the launch", "confirmed");
         fact("jo", "pronoun", "she", "confirmed");
         fact("jo", "birthday", "14 March", "confirmed");
         fact("jo", "hobby", "chess");  // tentative: no current value
       },
       "Jo (birthday: 14 March; works at Acme; pronoun: she; reach them on Signal; works on the launch; "
       "write to them in Hindi)"},
      {"notes oldest first; an ended note and a note not the user's are left out",
       [this] {
         fact("jo", "note", "second", "user_confirmed", kNow - 1);
         fact("jo", "note", "first", "user_confirmed", kNow - 2);
         fact("jo", "note", "gone", "user_confirmed", kNow - 3, kNow, "valid_until = 5");
         fact("jo", "note", "hearsay", "confirmed", kNow - 4);
       },
       "Jo (note from the reader: first; note from the reader: second)"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM person_facts; DELETE FROM world_entities; UPDATE people SET kind = 'unresolved'");
    c.seed();
    EXPECT_EQ(context(), c.line) << c.name;
  }
  EXPECT_EQ(context("nobody"), std::nullopt);
}

TEST_F(PeopleCardsTest, ASavedCardIsReplacedWhole) {
  EXPECT_FALSE(storage::person_card(s, "jo"));
  storage::save_person_card(s, "jo", "Jo", "Jo bakes.", {"line one", "line \"two\""}, kNow);
  storage::save_person_card(s, "jo", "Jo Park", "Jo runs the bakery.", {"three"}, kNow + 1);
  auto card = storage::person_card(s, "jo");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->summary, "Jo runs the bakery.");
  EXPECT_EQ(card->built_at, kNow + 1);
  EXPECT_EQ(rows("SELECT name, evidence FROM person_cards"), V{"Jo Park|[\"three\"]"});
}

TEST_F(PeopleCardsTest, CardsAreAskedForFreshThreadsWithoutAFreshCard) {
  person("al", "Al");
  person("shop", "Shop");
  exec("UPDATE people SET kind = 'brand' WHERE id = 'shop'");
  thread("t1", "Jo", kNow - 2 * kDay);
  thread("t2", "JO", kNow - 3 * kDay, "Telegram");            // same name in other case: one entry
  thread("t3", "Al", kNow - kDay);
  thread("t4", "Shop", kNow - kDay / 2);                         // a brand never needs a card
  thread("t5", "Stranger", kNow - kDay / 3);                     // no such person
  thread("t6", "Al - Google Search", kNow - kDay / 4, "Google Chrome");  // a page, not a chat
  thread("t7", "Jo", kNow - kDay / 5, "Slack", "1");             // a group thread
  thread("t8", "Al", kNow - 20 * kDay, "Signal");                // too old
  using P = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(needing(), (P{{"Al", kNow - kDay}, {"Jo", kNow - 2 * kDay}}));
  EXPECT_EQ(needing(1), (P{{"Al", kNow - kDay}}));

  // A card built after the last message and within the freshness window is
  // not asked for again; a newer message makes it needed again.
  storage::save_person_card(s, "al", "Al", "Al.", {}, kNow - kDay + 5);
  EXPECT_EQ(needing(), (P{{"Jo", kNow - 2 * kDay}}));
  exec(fmt::format("UPDATE conversations SET last_message_at = {} WHERE id = 't3'", kNow - kDay + 10));
  EXPECT_EQ(needing(), (P{{"Al", kNow - kDay + 10}, {"Jo", kNow - 2 * kDay}}));
  // A card older than the freshness window is rebuilt however recent.
  storage::save_person_card(s, "jo", "Jo", "Jo.", {}, kNow - 2 * kDay + 1);
  storage::save_person_card(s, "al", "Al", "Al.", {}, kNow - 4 * kDay + 1);
  exec(fmt::format("UPDATE conversations SET last_message_at = {} WHERE id = 't3'", kNow - 5 * kDay));
  EXPECT_EQ(needing(), (P{{"Al", kNow - 5 * kDay}}));
}

TEST_F(PeopleCardsTest, CardFactsNeverOverruleTheUser) {
  auto by_card = [&](const std::string& type, const std::string& value) {
    return storage::set_person_fact_from_card(s, "jo", type, value, "Jo: write to me in Hindi", kNow);
  };
  EXPECT_FALSE(by_card("employer", "Acme"));
  EXPECT_FALSE(by_card("writes_in", "   "));
  fact("jo", "writes_in", "English", "tentative");
  fact("jo", "writes_in", "hindi", "confirmed", kNow - 9, kNow - 9);
  EXPECT_TRUE(by_card("writes_in", " Hindi "));
  // The same value in other letter case is the row refreshed; the other
  // value the user did not confirm has ended.
  EXPECT_EQ(rows("SELECT value, confidence, last_seen_at, source_excerpt, coalesce(valid_until, 'NULL') FROM "
                 "person_facts WHERE fact_type = 'writes_in' ORDER BY value"),
            (V{fmt::format("English|tentative|{}|NULL|{}", kNow, kNow),
               fmt::format("hindi|confirmed|{}|Jo: write to me in Hindi|NULL", kNow)}));

  fact("jo", "pronoun", "they", "user_confirmed");
  const std::string before = one("SELECT group_concat(value || confidence || coalesce(valid_until, '')) FROM person_facts");
  EXPECT_FALSE(by_card("pronoun", "she"));
  EXPECT_EQ(one("SELECT group_concat(value || confidence || coalesce(valid_until, '')) FROM person_facts"), before);

  // A user's value that has ended does not block the card, and a card never
  // lowers a user-confirmed row.
  fact("jo", "reach_on", "Signal", "user_confirmed", kNow, kNow, "valid_until = 1");
  EXPECT_TRUE(by_card("reach_on", "signal"));
  EXPECT_EQ(one("SELECT value, confidence, coalesce(valid_until, 'NULL'), app_name FROM person_facts "
                "WHERE fact_type = 'reach_on'"),
            "Signal|user_confirmed|NULL|NULL");
  // Current again, the user's value now refuses another from a card.
  EXPECT_FALSE(by_card("reach_on", "Telegram"));

  EXPECT_TRUE(by_card("writes_in", "Marathi"));
  EXPECT_EQ(rows("SELECT value, confidence, observation_count, coalesce(app_name, 'NULL'), "
                 "coalesce(valid_until, 'NULL') FROM person_facts WHERE fact_type = 'writes_in' ORDER BY value"),
            (V{fmt::format("English|tentative|1|NULL|{}", kNow), "Marathi|confirmed|1|person card|NULL",
               fmt::format("hindi|confirmed|1|NULL|{}", kNow)}));
}

TEST_F(PeopleCardsTest, TheUsersStatedValueEndsEveryOther) {
  fact("jo", "employer", "Acme", "user_confirmed");
  fact("jo", "employer", "Initech", "confirmed");
  fact("jo", "employer", "Globex", "tentative", kNow, kNow, "valid_until = 7");
  fact("jo", "employer", "umbrella", "tentative");
  storage::retire_other_user_facts(s, "jo", "employer", "Umbrella");
  EXPECT_EQ(rows("SELECT value, coalesce(valid_until, 'NULL') FROM person_facts ORDER BY value"),
            (V{fmt::format("Acme|{}", kNow), "Globex|7", fmt::format("Initech|{}", kNow), "umbrella|NULL"}));
}

TEST_F(PeopleCardsTest, ANoteIsTheUsersWordAndComesBackWhenWrittenAgain) {
  storage::add_person_note(s, "jo", "   ", kNow);
  EXPECT_EQ(one("SELECT COUNT(*) FROM person_facts"), "0");
  storage::add_person_note(s, "jo", "Likes tea", kNow);
  exec("UPDATE person_facts SET valid_until = 3, superseded_by = 9, confidence = 'confirmed'");
  storage::add_person_note(s, "jo", "likes TEA", kNow + 5);
  EXPECT_EQ(rows("SELECT value, confidence, observation_count, first_seen_at, last_seen_at, "
                 "coalesce(valid_until, 'NULL'), coalesce(superseded_by, 'NULL') FROM person_facts"),
            V{fmt::format("Likes tea|user_confirmed|0|{}|{}|NULL|NULL", kNow, kNow + 5)});
}

}  // namespace

namespace {

using namespace people_test;

class PeopleIndexTest : public PeopleStoreTest {
 protected:
  std::vector<std::string> ids(int64_t limit) {
    std::vector<std::string> out;
    for (const auto& [id, text] : storage::people_for_semantic_index(s, limit)) out.push_back(id);
    return out;
  }
  void mark_all(int64_t limit) {
    for (const auto& [id, text] : storage::people_for_semantic_index(s, limit)) storage::mark_person_indexed(s, id, text);
  }
};

TEST_F(PeopleIndexTest, OnlyBlurbsChangedSinceIndexingAreOffered) {
  using V = std::vector<std::string>;
  for (const char* id : {"a", "b", "c", "d", "e", "f"}) {
    person(id);
    fact(id, "role", "baker", "confirmed");
  }
  exec("UPDATE people SET kind = 'person' WHERE id IN ('a', 'b', 'c')");
  exec("UPDATE people SET kind = 'unknown' WHERE id = 'd'");
  exec("UPDATE people SET kind = 'brand' WHERE id = 'e'");  // 'f' stays unresolved
  person("g");
  exec("UPDATE people SET kind = 'person' WHERE id = 'g'");  // nothing to say about g
  EXPECT_EQ(ids(2), (V{"a", "b"}));
  auto first = storage::people_for_semantic_index(s, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].second, "a (role: baker)");

  // Once written, the same people are not offered again: the next ones are.
  mark_all(2);
  EXPECT_EQ(ids(2), (V{"c", "d"}));
  mark_all(2);
  EXPECT_EQ(ids(2), V{});
  // A changed blurb is offered again.
  storage::add_person_note(s, "b", "likes tea", kNow);
  EXPECT_EQ(ids(60), V{"b"});
  EXPECT_EQ(ids(0), V{});
}

}  // namespace
