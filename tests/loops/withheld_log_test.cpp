// Names and values read from the user's messages stay out of the log while
// content logging is off: each line keeps its own wording and says only how
// long the withheld text was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/timeref.h"
#include "loops/remembered_dates.h"
#include "loops/world_digest.h"
#include "loops_fixture.h"
#include "storage/people/people.h"
#include "storage/world/world.h"

namespace {

class WithheldLog : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    unsetenv("VELLORY_LOG_CONTENT");
    setenv("TZ", "UTC", 1);
    tzset();
    clock.set_now_ms(*timeref::local_time_on({2023, 3, 12}, 10, 0));
  }
  void see(const std::string& name, const std::string& kind = "org") {
    storage::upsert_world_entity(s,
                                 {name, kind, "a company", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
                                 {"", "Slack", "", "thread"});
  }
};

TEST_F(WithheldLog, CapturedNamesAndValuesAreLeftOutOfTheLine) {
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> words;  // captured: never in the log
    std::string line;                // the line's own wording, withheld parts marked
  };
  const std::vector<Case> cases = {
      {"an entity name refused",
       [&] { see("zofia corp"); },
       {"zofia"},
       "[world] refused <12 bytes withheld> -- not a name worth an entity\n"},
      {"the reader's own names",
       [&] { storage::learn_self_identities(s, {"Zofia Nowak"}); },
       {"Zofia", "Nowak"},
       "[identity] known as: [<13 bytes withheld>]\n"},
      {"an entity the reader is",
       [&] { see("Zofia Nowak"); },
       {"Zofia", "Nowak"},
       "[world] refused <13 bytes withheld> -- that is the reader\n"},
      {"two spellings of one entity folded",
       [&] {
         see("GLOBEX", "project");
         clock.advance_ms(1000);
         see("Globex");
         storage::merge_same_name_entities(s);
       },
       {"globex", "Globex", "GLOBEX"},
       "[world] merged <8 bytes withheld> into <8 bytes withheld> (org)\n"},
      {"a fact that ended",
       [&] {
         exec("INSERT INTO people (id, display_name, created_at) VALUES ('p', 'Mira Shah', 1)");
         exec(
             "INSERT INTO person_facts (person_id, fact_type, value, confidence, first_seen_at, last_seen_at) "
             "VALUES ('p', 'employer', 'Initech', 'confirmed', 1, 1)");
         deliberation::WorldDigest d;
         d.retired = {{"Mira Shah", "employer", "Initech"}};
         ASSERT_TRUE(jobs::digest_text_into_world_with(s, "Mira left Initech.", "Standup", "meeting",
                                                       [&](std::string_view, std::string_view) { return d; }));
       },
       {"Mira", "Initech"},
       "[world] retired <9 bytes withheld>'s employer = <7 bytes withheld> -- the record says it ended\n"},
      {"a remembered birthday",
       [&] {
         remembered_dates::tick_rows(app, s, {{"p2", "Tomasz", "birthday", "12 March", {}, {}}}, clock.now_ms());
       },
       {"Tomasz"},
       "[dates] <6 bytes withheld> birthday today: loop added\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vlog::Capture log;
    c.act();
    const std::string text = log.text();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    for (const auto& w : c.words) EXPECT_EQ(text.find(w), std::string::npos) << w << " in " << text;
  }
}

}  // namespace
