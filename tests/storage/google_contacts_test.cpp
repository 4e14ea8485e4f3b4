// The contacts mirror and the lookups by name and address.
#include "google_fixture.h"
#include "storage/notes/notes.h"

namespace google_test {
namespace {

class Contacts : public GoogleStore {
 protected:
  void identity(const std::string& key, const std::string& value, int64_t seen_at, const std::string& kind = "email") {
    exec(fmt::format("INSERT INTO person_identities (person_key, kind, value, source, seen_at) "
                     "VALUES ('{}', '{}', '{}', 'meeting', {})",
                     key, kind, value, seen_at));
  }
};

TEST_F(Contacts, OneLineSummaryOfTheContactOfThatName) {
  contact("p/1", "Ann Lee", "ann@x.io\nann@home.io", true, "Bigger Org Name", "Chief Officer");
  contact("p/2", "ann lee", "ann.lee@work.io", false, "Acme", "", "03-14");
  contact("p/3", "Bo Kim", "", false, "", "Engineer");
  contact("p/4", "Cy Dee", "", false, "Initech");
  contact("p/5", "Di Eve", "");
  struct Case {
    const char* name;
    std::optional<std::string> line;
  } cases[] = {
      {" ANN LEE ", "Google Contacts: at Acme; ann.lee@work.io; birthday 03-14"},  // saved beats richer other
      {"Bo Kim", "Google Contacts: Engineer"},
      {"Cy Dee", "Google Contacts: at Initech"},
      {"Di Eve", std::nullopt},  // nothing to say
      {"Bo", std::nullopt},      // too short to look up
      {"Nobody", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::gcontact_line(s, c.name), c.line) << c.name;
}

TEST_F(Contacts, SearchListsSavedFirstThenPrefixThenName) {
  contact("p/1", "zed Ann", "z@x.io");
  contact("p/2", "Anna Bell", "anna@x.io\nab@y.io", false, "Acme", "CTO", "", "+1 555\n+1 666");
  contact("p/3", "", "noname@x.io", true);
  contact("p/4", "Annie Other", "annie@x.io", true);
  contact("p/5", "bo", "bo@ann.io", false, "Initech");
  contact("p/6", "Cy_Dee", "cy@x.io");
  auto all = storage::gcontact_search(s, "  ", 10);
  EXPECT_EQ(all.saved, 4);
  EXPECT_EQ(all.other, 2);
  EXPECT_EQ(all.lines, (std::vector<std::string>{
                           "- Anna Bell · CTO at Acme · anna@x.io, ab@y.io · +1 555, +1 666",
                           "- bo · Initech · bo@ann.io",
                           "- Cy_Dee · cy@x.io",
                           "- zed Ann · z@x.io",
                           "- (no name) · noname@x.io · emailed, not saved",
                           "- Annie Other · annie@x.io · emailed, not saved",
                       }));
  auto ann = storage::gcontact_search(s, "ANN", 3);
  EXPECT_EQ(ann.saved, 4);
  EXPECT_EQ(ann.lines, (std::vector<std::string>{"- Anna Bell · CTO at Acme · anna@x.io, ab@y.io · +1 555, +1 666",
                                                 "- bo · Initech · bo@ann.io", "- zed Ann · z@x.io"}));
  // The query is text, not a pattern.
  EXPECT_EQ(storage::gcontact_search(s, "a_n", 10).lines, std::vector<std::string>{});
  EXPECT_EQ(storage::gcontact_search(s, "_", 10).lines, std::vector<std::string>{"- Cy_Dee · cy@x.io"});
}

TEST_F(Contacts, AddressForANameAndNameForAnAddress) {
  contact("p/1", "Ann Lee-Smith", "long@x.io");
  contact("p/2", "Ann Lee", "ann@x.io\nann@home.io");
  contact("p/3", "Ann Other", "other@x.io", true);
  contact("p/4", "Bo Kim", "");
  contact("p/5", "Bo Kimball", "bo@x.io");
  contact("p/6", "Jo_e Day", "joe@x.io");
  contact("p/7", "John", "johnxdoe@x.com");
  struct Case {
    const char* name;
    std::optional<std::string> email;
  } cases[] = {
      {" Ann ", "ann@x.io"},            // the shortest full name among saved contacts
      {"ann lee", "ann@x.io"},          // exact, any case: the first address
      {"Bo Kim", std::nullopt},         // an exact contact without address, and "Bo Kim %" finds none
      {"Bo", "bo@x.io"},                // two characters are enough
      {"B", std::nullopt},
      {" Who@Example.COM ", "who@example.com"},
      {"Jo%", std::nullopt},            // taken literally
      {"Jo_e", "joe@x.io"},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::gcontact_email_for_name(s, c.name), c.email) << c.name;

  struct Back {
    const char* email;
    std::optional<std::string> name;
  } backs[] = {
      {" ANN@HOME.IO ", "Ann Lee"},  // any line of the list, any case
      {"ann@home", std::nullopt},    // a part of an address is no address
      {"home.io", std::nullopt},
      {"john_doe@x.com", std::nullopt},
      {"johnxdoe@x.com", "John"},
      {"", std::nullopt},
  };
  for (const auto& b : backs) EXPECT_EQ(storage::gcontact_name_for_email(s, b.email), b.name) << b.email;
}

TEST_F(Contacts, KnownAddressFallsBackToRecordedIdentities) {
  contact("p/1", "Ann Lee", "ann@x.io");
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('pid-bo', 'Bo Kim', 0)");
  identity("pid-bo", "+15550000", 9, "phone");
  identity("pid-bo", "Old@Bo.io", 1);
  identity("pid-bo", "NEW@Bo.io", 5);
  identity("name:cy dee", "cy@x.io", 1);
  EXPECT_EQ(storage::known_email_for_name(s, "Ann Lee"), "ann@x.io");
  EXPECT_EQ(storage::known_email_for_name(s, " Bo Kim "), "new@bo.io");
  EXPECT_EQ(storage::known_email_for_name(s, "Cy Dee"), "cy@x.io");
  EXPECT_EQ(storage::known_email_for_name(s, "Di"), std::nullopt);
  auto ids = storage::person_identities(s, "pid-bo");
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0].kind, "phone");
  EXPECT_EQ(ids[1].value, "NEW@Bo.io");
  EXPECT_EQ(ids[1].source, "meeting");
}

TEST_F(Contacts, PeopleNamedGathersEverySourceByWholeWord) {
  contact("p/1", "Ann Lee", "Ann@X.io\nsecond@x.io");
  contact("p/2", "Annabel Ray", "annabel@x.io");  // longer word that merely begins with ann
  contact("p/3", "Mary-Ann Fox", "");
  contact("p/4", "Ann Other", "not-an-address", true);
  identity("name:ann lee", "ann@x.io", 5);
  identity("name:dr. ann kay", "kay@x.io", 4);
  identity("name:joanne", "jo@x.io", 3);
  int64_t day = kT0 - 3 * kDay;
  gmail("m1", "Lunch plans - Gmail\nFrom: Ann Lee <ann@x.io>\nSubject: Lunch plans", day);
  gmail("m2", "Mail\nFrom: Ann Bloggs <BLOGGS@x.io>>\nSubject: " + std::string(70, 's'), day - 1);
  gmail("m3", "Mail\nFrom: Ann Nobracket ann@x.io\nSubject: x <y>", day - 2);
  gmail("m4", "Mail\nfrom: Ann Lower <lower@x.io>\nSubject: lower-case header", day - 3);
  gmail("m5", "Mail\nFrom: Ann NoAt <nobody>\nSubject: hi", day - 4);
  auto got = storage::people_named(s, "  Ann  Smith ");
  std::vector<std::string> lines;
  for (const auto& p : got) lines.push_back(fmt::format("{}|{}|{}", p.name, p.email.value_or("-"), p.source));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       fmt::format("Ann Lee|ann@x.io|in Google Contacts; in memory; wrote \"Lunch plans\" on {}",
                                   storage::day_label(day)),
                       "Mary-Ann Fox|-|in Google Contacts, with no email",
                       "Ann Other|-|in Google Contacts",
                       "dr. ann kay|kay@x.io|in memory",
                       fmt::format("Ann Bloggs|bloggs@x.io|wrote \"{}\" on {}", std::string(60, 's'),
                                   storage::day_label(day - 1)),
                       fmt::format("Ann NoAt|-|wrote \"hi\" on {}", storage::day_label(day - 4)),
                   }));
  EXPECT_TRUE(storage::people_named(s, "An Lee").empty());  // a two-letter first word
}

TEST(NamedPeople, AddingMergesByAddressOrByNameWithoutOne) {
  std::vector<storage::google::NamedPerson> list;
  storage::google::add_named_person(list, " Ann ", " ANN@x.io ", "in memory");
  storage::google::add_named_person(list, "Ann L.", "ann@x.io", "in memory");  // source already there
  storage::google::add_named_person(list, "Ann L.", "ann@x.io", "wrote");
  storage::google::add_named_person(list, "Bo", std::nullopt, "in memory");
  storage::google::add_named_person(list, "BO", "no-at-sign", "elsewhere");  // no address: same name, dropped
  storage::google::add_named_person(list, "Bo", "bo@x.io", "wrote");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Ann");
  EXPECT_EQ(list[0].email, "ann@x.io");
  EXPECT_EQ(list[0].source, "in memory; wrote");
  EXPECT_EQ(list[1].source, "in memory");
  EXPECT_EQ(list[2].email, "bo@x.io");

  struct Case {
    const char* w;
    const char* text;
    bool has;
  } cases[] = {{"ann", "Mary-Ann", true}, {"ann", "Annabel", false}, {"ann", "(ANN)", true},
               {"ann", "Joann", false},   {"émile", "ÉMILE Zola", true}, {"42", "room 42b", false}};
  for (const auto& c : cases) EXPECT_EQ(storage::google::name_has_word(c.w, c.text), c.has) << c.w << " " << c.text;
}

}  // namespace
}  // namespace google_test
