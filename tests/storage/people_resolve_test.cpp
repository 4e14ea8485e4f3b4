// Sender labels becoming people: which labels name nobody, the alias that
// remembers a label, the same-person judge, the names the user goes by, and
// finding the one person a name means.
#include <gtest/gtest.h>

#include "core/db_lock.h"
#include "events_fixture.h"
#include "storage/forget/forget.h"
#include "storage/people/people.h"

namespace {

using namespace storage_test;
using storage::SameVerdict;

struct JudgeCall {
  std::optional<std::string> new_person;
  std::string label;
  std::string app;
  std::vector<storage::PersonCandidate> candidates;
};

class PeopleResolve : public EventStore {
 protected:
  ~PeopleResolve() override { storage::set_resolution_hooks({}); }

  std::optional<std::string> resolve(std::string_view app, std::string_view label) {
    auto guard = db_lock::lock(s.db());
    return storage::held::resolve_person(guard.conn(), app, label);
  }
  std::optional<std::string> named(std::string_view text) {
    auto guard = db_lock::lock(s.db());
    return storage::held::people_named_in_text(guard.conn(), text);
  }
  void add_person(std::string_view id, std::string_view name, std::string_view kind = "unresolved") {
    exec(fmt::format("INSERT INTO people (id, display_name, kind, created_at) VALUES ('{}', '{}', '{}', {})", id, name,
                     kind, clock.now_ms()));
  }
  // A model is reachable and has judged nothing yet.
  std::vector<JudgeCall> judge_calls;
  void model_reachable() {
    storage::set_resolution_hooks(
        {[](std::string_view, std::string_view, std::string_view) { return SameVerdict::not_judged; },
         [this](std::optional<std::string> id, std::string label, std::string app,
                std::vector<storage::PersonCandidate> candidates) {
           judge_calls.push_back({std::move(id), std::move(label), std::move(app), std::move(candidates)});
         },
         [] { return true; }});
  }
};

TEST_F(PeopleResolve, LabelsThatNameNoOtherPersonCreateNothing) {
  exec("INSERT INTO settings (key, value) VALUES ('self_identities', 'Jo Park')");
  exec("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, last_message_at, "
       "is_business) VALUES ('c1', 'WhatsApp', 'WhatsApp|Acme Deliveries', 'Acme Deliveries', 1, 1, 1, 1)");
  for (const char* label : {"whatsapp", "WHATSAPP ", "Me:", "YOU", "myself", "J", "Jo Park (me)", "jo park ( YOU )",
                            "HDFC Bank", "Photo", "Acme Deliveries", "\xE2\x80\x8B"}) {
    EXPECT_FALSE(resolve("WhatsApp", label)) << label;
  }
  EXPECT_EQ(count("SELECT count(*) FROM people"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM person_aliases"), 0);
  // Two characters are enough for a name.
  EXPECT_TRUE(resolve("WhatsApp", "Al"));
}

TEST_F(PeopleResolve, AliasLookupIgnoresCaseAndAUniqueNameJoinsItsPerson) {
  auto first = resolve("WhatsApp", "jo park");
  ASSERT_TRUE(first);
  EXPECT_EQ(resolve("WhatsApp", "Jo\xC2\xA0Park "), first);
  EXPECT_EQ(count("SELECT count(*) FROM people"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM person_aliases"), 1);
  EXPECT_EQ(one("SELECT display_name FROM people"), "jo park");
  EXPECT_EQ(one("SELECT kind FROM people"), "unresolved");
  // Another app: the one matching name is the same person, under a new alias.
  EXPECT_EQ(resolve("Telegram", "Jo Park"), first);
  EXPECT_EQ(count("SELECT count(*) FROM person_aliases WHERE person_id = '" + *first + "'"), 2);
}

TEST_F(PeopleResolve, TwoMatchingNamesMakeAThirdPersonWithoutAskingTheJudge) {
  add_person("p1", "Jo Park");
  add_person("p2", "Jo Parks");
  bool judged = false;
  storage::set_resolution_hooks({nullptr,
                                 [&](std::optional<std::string>, std::string, std::string,
                                     std::vector<storage::PersonCandidate>) { judged = true; },
                                 nullptr});
  auto third = resolve("Slack", "Jo Park");
  ASSERT_TRUE(third);
  EXPECT_NE(*third, "p1");
  EXPECT_NE(*third, "p2");
  EXPECT_EQ(count("SELECT count(*) FROM people"), 3);
  EXPECT_FALSE(judged);
}

TEST_F(PeopleResolve, WithAModelReachableANewPersonIsMadeAndJudgedInTheBackground) {
  add_person("p1", "Jo Park");
  model_reachable();
  auto fresh = resolve("Slack", "Jo");
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, "p1");
  ASSERT_EQ(judge_calls.size(), 1u);
  EXPECT_EQ(judge_calls[0].new_person, fresh);
  EXPECT_EQ(judge_calls[0].label, "Jo");
  EXPECT_EQ(judge_calls[0].app, "Slack");
  ASSERT_EQ(judge_calls[0].candidates.size(), 1u);
  EXPECT_EQ(judge_calls[0].candidates[0].person_id, "p1");
  EXPECT_EQ(judge_calls[0].candidates[0].display_name, "Jo Park");
  // The alias now answers without a second judgement.
  EXPECT_EQ(resolve("Slack", "jo"), fresh);
  EXPECT_EQ(judge_calls.size(), 1u);
}

TEST_F(PeopleResolve, AVerdictOfSameReusesThePersonAndDifferentDropsTheCandidate) {
  add_person("p1", "Jo Park");
  add_person("p2", "Jo Smith");
  storage::set_resolution_hooks({[](std::string_view display, std::string_view, std::string_view) {
                                   return display == "Jo Park" ? SameVerdict::same : SameVerdict::different;
                                 },
                                 nullptr, nullptr});
  EXPECT_EQ(resolve("Slack", "Jo"), "p1");
}

TEST_F(PeopleResolve, NamesInTextNeedWholeWordsAndEnoughLetters) {
  add_person("ann", "Ann");
  add_person("jp", "Jo Park");
  add_person("al", "Al");
  add_person("brand", "Acme", "brand");
  struct Case {
    const char* text;
    std::optional<std::string> person;
  } cases[] = {
      {"lunch with Ann tomorrow", "ann"},
      {"ask Joann about it", std::nullopt},
      {"Annabel called", std::nullopt},
      {"talked to jo park today", "jp"},
      {"talked to Jo Park", "jp"},
      {"talked to Jo Park.", std::nullopt},
      {"Al said so", std::nullopt},
      {"Acme shipped it", std::nullopt},
      {"ann!", "ann"},
  };
  for (const auto& c : cases) EXPECT_EQ(named(c.text), c.person) << c.text;
}

TEST_F(PeopleResolve, SelfIdentitiesGrowToSixteenShortDistinctNames) {
  storage::learn_self_identities(s, {" Jo ", "jo", "", std::string(41, 'x'), "Jo Park"});
  EXPECT_EQ(storage::get_self_identities(s), (std::vector<std::string>{"Jo", "Jo Park"}));
  std::vector<std::string> many;
  for (int i = 0; i < 20; ++i) many.push_back(fmt::format("Name {}", i));
  storage::learn_self_identities(s, many);
  auto names = storage::get_self_identities(s);
  ASSERT_EQ(names.size(), 16u);
  EXPECT_EQ(names.back(), "Name 13");
  storage::learn_self_identities(s, {"Latecomer"});
  EXPECT_EQ(storage::get_self_identities(s).size(), 16u);
  EXPECT_EQ(storage::get_self_identities(s).back(), "Name 13");
}

TEST_F(PeopleResolve, BareHandlesAreMarkedAndLeftOutOfTheKindQueue) {
  struct Case {
    const char* label;
    bool handle;
  } cases[] = {{"", true},           {"+44 7946 0958", true}, {"12345", true},    {"Jo Park", false},
               {"jo1234567", true},  {"jo123456", false},     {"Zoë 2", false},   {"___", true}};
  for (const auto& c : cases) EXPECT_EQ(storage::looks_like_bare_handle(c.label), c.handle) << c.label;

  add_person("h", "+1 555 0100 22");
  clock.advance_ms(1);
  add_person("p", "Jo Park");
  auto queue = storage::people_needing_kind(s, 10);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].first, "p");
  EXPECT_EQ(one("SELECT kind FROM people WHERE id = 'h'"), "handle");
  storage::set_person_kind(s, "p", "person");
  EXPECT_EQ(storage::person_kinds(s), (std::map<std::string, std::string>{{"h", "handle"}, {"p", "person"}}));
  EXPECT_TRUE(storage::people_needing_kind(s, 10).empty());
}

TEST_F(PeopleResolve, LookupsByNameAndId) {
  add_person("p1", "Jo Park");
  EXPECT_EQ(storage::find_person_by_name(s, "jo"), "p1");
  EXPECT_EQ(storage::find_person_by_name(s, "J"), std::nullopt);
  EXPECT_EQ(storage::person_display_name(s, "p1"), "Jo Park");
  EXPECT_EQ(storage::person_display_name(s, "nobody"), std::nullopt);
}

// A name finds the person the same-person rule takes it for: a slip of one
// letter in a word of four or more is forgiven, a shorter word must be
// whole; the whole name beats every word as written, which beats a slip;
// two people who fit as well find no one.
TEST_F(PeopleResolve, ANameFindsThePersonTheRuleTakesItFor) {
  add_person("marta", "Marta Silva");
  add_person("martha", "Martha Jones");
  add_person("martin", "Martin Keller");
  add_person("phone", "+44 7946 095800");
  add_person("jonathan", "Jonathan Smith");
  add_person("samuel", "Samuel Lee");
  struct Case {
    const char* asked;
    std::optional<std::string> found;
  } cases[] = {
      {"Martha", "martha"},          {"Marta", "marta"},             {"marta silva", "marta"},
      {"  MARTA  SILVA ", "marta"},  {"Silva", "marta"},             {"Jonathon Smith", "jonathan"},
      {"Jonathan", "jonathan"},      {"Smith", "jonathan"},          {"Jonahtan Smith", std::nullopt},
      {"Sam", std::nullopt},         {"Samuel", "samuel"},           {"Jon", std::nullopt},
      {"M\u00e1rta", "marta"},       {"Mart\u00edn", "martin"},      {"Mart", "marta"},
      {"Marti", std::nullopt},       {"Martha Jone", "martha"},      {"Marta Silvs", "marta"},
      {"Martha Silva", "marta"},     {"Marta Jones", "martha"},      {"Martn Kellr", "martin"},
      {"Martin Smith", std::nullopt}, {"7946 095800", "phone"},      {"7946 095801", std::nullopt},
      {"M", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::find_person_by_name(s, c.asked), c.found) << c.asked;

  // Once Marta is forgotten her full name finds no one; her first name is
  // one letter from Martha's.
  ASSERT_TRUE(storage::forget(s, "person", "marta", true, {}, clock.now_ms()));
  for (const char* asked : {"marta silva", "Mart", "Silva"})
    EXPECT_EQ(storage::find_person_by_name(s, asked), std::nullopt) << asked;
  EXPECT_EQ(storage::find_person_by_name(s, "Marta"), "martha");
  EXPECT_EQ(storage::find_person_by_name(s, "Martha"), "martha");

  // Two people of one name are a tie at the whole name.
  add_person("marta2", "Marta Silva");
  add_person("marta3", "Marta Silva");
  EXPECT_EQ(storage::find_person_by_name(s, "Marta Silva"), std::nullopt);
  EXPECT_EQ(storage::find_person_by_name(s, "Marta"), std::nullopt);
}

}  // namespace
