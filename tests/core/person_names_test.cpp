// The name tests and the list clean-up rules, over their edge lists.
#include <gtest/gtest.h>

#include "core/person_names.h"

namespace {

using person_names::is_other_person;
using person_names::is_other_person_name;

TEST(PersonNames, WhoIsSomebodyElse) {
  struct Case {
    const char* first_name;
    const char* name;
    bool other;
    bool other_name;  // also in Latin letters and not an address
  };
  const Case cases[] = {
      {"ann", "Ann Lee", false, false},
      {"ann", "ANN", false, false},
      {"ann", "  ann  lee ", false, false},
      {"ann", "Annabel Lee", true, true},
      {"ann", "Lee Ann", true, true},
      {"ann", "you", false, false},
      {"ann", "  YOU ", false, false},
      {"ann", "Ann Lee (you)", false, false},
      {"ann", "Bo Chen (You)", false, false},
      // Only "(you)" written exactly so marks the user.
      {"ann", "Bo Chen ( you )", true, true},
      {"ann", "youssef", true, true},
      {"ann", "", false, false},
      {"ann", " \t ", false, false},
      {"", "Ann Lee", true, true},
      {"", "you", false, false},
      {"ann", "bo@example.com", true, false},
      {"ann", "Борис", true, false},
      {"ann", "王伟", true, false},
      {"ann", "José Müller-Łukasz", true, true},
      {"ann", "Bo 2nd (guest) #1", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_other_person(c.first_name, c.name), c.other) << c.name;
    EXPECT_EQ(is_other_person_name(c.first_name, c.name), c.other_name) << c.name;
  }
}

TEST(PersonNames, PlainTextKeepsLettersDigitsAndFourteenMarks) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a friend\ntold me", "a friendtold me"},
      {"\"Podcast\" \xF0\x9F\x8E\x89 'ad'", "Podcast  ad"},
      {" .,:;!?()/@#+-", " .,:;!?()/@#+-"},
      {"Über 3 Freunde – ½ Preis", "Über 3 Freunde  ½ Preis"},
      {"<b>x</b>&amp;", "bx/bamp;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(person_names::keep_plain_text(c.in), c.out) << c.in;
}

TEST(PersonNames, ListsWithoutRepeatsOrOneName) {
  using List = std::vector<std::string>;
  EXPECT_EQ(person_names::unique_trimmed_names({"  Notion", "notion  ", " NOTION "}), List{"Notion"});
  EXPECT_EQ(person_names::unique_trimmed_names({"", "  ", "Slack", "Mail", "slack", "Mailbird"}),
            (List{"Slack", "Mail", "Mailbird"}));
  EXPECT_EQ(person_names::unique_trimmed_names({}), List{});
  EXPECT_EQ(person_names::without_name({"Notion", "NOTION", "Notion Calendar", "notion", "Slack"}, "notion"),
            (List{"Notion Calendar", "Slack"}));
  EXPECT_EQ(person_names::without_name({"Straße"}, "STRASSE"), List{"Straße"});
}

}  // namespace
