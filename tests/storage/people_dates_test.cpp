// Birthdays and anniversaries: recorded as sightings of person facts and
// listed once their value is settled.
#include <gtest/gtest.h>

#include "storage/people/people.h"
#include "people_fixture.h"

namespace {

using namespace people_test;
using V = std::vector<std::string>;

class RememberedDatesTest : public PeopleStoreTest {
 protected:
  RememberedDatesTest() {
    person("jo", "Jo Park");
    person("al", "Al");
  }
  bool record(const std::string& name, const std::string& kind, const std::string& value, const std::string& conv) {
    return storage::record_remembered_date(s, name, kind, value, "Jo: my birthday is " + value,
                                           storage::EntitySource{conv, "WhatsApp", "", "thread"});
  }
  V dates() {
    V out;
    for (const auto& d : storage::known_dates(s))
      out.push_back(fmt::format("{}|{}|{}|{}|{}|{}", d.person_id, d.display_name, d.kind, d.value,
                                d.source_excerpt.value_or("-"), d.app_name.value_or("-")));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(RememberedDatesTest, OnlyKnownPeopleAndTheTwoKindsAreRecorded) {
  EXPECT_FALSE(record("Nobody Here", "birthday", "14 March", "c1"));
  EXPECT_FALSE(record("Jo", "Birthday", "14 March", "c1"));
  EXPECT_FALSE(record("Jo", "name_day", "14 March", "c1"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM people"), "2");
  EXPECT_EQ(one("SELECT COUNT(*) FROM person_facts"), "0");

  EXPECT_TRUE(record("jo", "birthday", "14 March", "c1"));
  EXPECT_TRUE(record("Jo", "birthday", "14 March", "c1"));
  EXPECT_EQ(one("SELECT value, confidence, observation_count FROM person_facts"), "14 March|tentative|1");
  EXPECT_TRUE(record("Jo Park", "birthday", "14 march", "c2"));
  EXPECT_EQ(one("SELECT value, confidence, observation_count FROM person_facts"), "14 March|confirmed|2");
  // A crossed-out date is dropped, and still answered true.
  storage::reject_person_fact(s, "jo", "anniversary", "2 June");
  EXPECT_TRUE(record("Jo", "anniversary", "2 June", "c3"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM person_facts WHERE fact_type = 'anniversary'"), "0");
}

TEST_F(RememberedDatesTest, ASettledValueIsListedWithItsSource) {
  EXPECT_TRUE(record("Jo", "birthday", "14 March", "c1"));
  EXPECT_TRUE(record("Jo", "anniversary", "2 June", "c1"));
  fact("al", "birthday", "1 May", "confirmed", kNow, kNow);
  fact("al", "birthday", "3 May", "tentative");
  EXPECT_EQ(dates(), (V{"jo|Jo Park|anniversary|2 June|Jo: my birthday is 2 June|WhatsApp",
                        "jo|Jo Park|birthday|14 March|Jo: my birthday is 14 March|WhatsApp"}));

  // Two values that disagree stay out until the user settles one.
  storage::set_person_fact_user_confirmed(s, "al", "birthday", "3 May");
  EXPECT_EQ(dates().front(), "al|Al|birthday|3 May|-|-");

  // A value that ended leaves nothing to list, though the pair is found.
  exec("UPDATE person_facts SET valid_until = 1 WHERE person_id = 'jo' AND fact_type = 'birthday'");
  exec("DELETE FROM person_facts WHERE person_id = 'al'");
  EXPECT_EQ(dates(), V{"jo|Jo Park|anniversary|2 June|Jo: my birthday is 2 June|WhatsApp"});
}

TEST_F(RememberedDatesTest, ACanonicalTextNoRowHoldsHasNoSource) {
  fact("al", "birthday", "May 1st", "tentative", kNow, kNow, "canonical_value = '1 May', source_excerpt = 'x'");
  EXPECT_EQ(dates(), V{"al|Al|birthday|1 May|-|-"});
}

}  // namespace
