// The voice record kept with a note: both stored forms, and the record
// refused, by field, when a field is given twice or left out.
#include <gtest/gtest.h>

#include "events_fixture.h"
#include "storage/notes/notes.h"

namespace {

const storage::VoiceMatch kMatch{{40, std::nullopt}, 12, "your emails", {"Hi all"}, {"circle back"}, {"No greeting"}};

TEST(VoiceMatchText, ReadsBothFormsAndNamesTheBadField) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads as kMatch
  };
  const Case cases[] = {
      {R"({"scores":[40,null],"measured_on":12,"where":"your emails","examples":["Hi all"],)"
       R"("kept_out":["circle back"],"learned":["No greeting"]})",
       ""},
      {R"([[40,null],12,"your emails",["Hi all"],["circle back"],["No greeting"]])", ""},
      // Keys beyond the six are skipped, in any order.
      {R"({"learned":["No greeting"],"extra":{"a":1,"a":2},"kept_out":["circle back"],"examples":["Hi all"],)"
       R"("where":"your emails","measured_on":12,"scores":[40,null]})",
       ""},
      {R"({"scores":[40,null],"measured_on":12,"where":"a","where":"your emails","examples":["Hi all"],)"
       R"("kept_out":["circle back"],"learned":["No greeting"]})",
       "duplicate field `where`"},
      {R"({"scores":[40,null],"measured_on":12,"where":"your emails","examples":["Hi all"],)"
       R"("kept_out":["circle back"]})",
       "missing field `learned`"},
      {R"([[40,null],12,"your emails",["Hi all"],["circle back"]])",
       "invalid length 5, expected struct VoiceMatch with 6 elements"},
      {R"({"scores":[300],"measured_on":12,"where":"w","examples":[],"kept_out":[],"learned":[]})", "u8"},
      {R"({"scores":[1],"measured_on":-1,"where":"w","examples":[],"kept_out":[],"learned":[]})", "u64"},
      {R"("a text")", "struct VoiceMatch"},
      {"not json", "not valid JSON"},
  };
  for (const auto& c : cases) {
    auto v = storage::voice_from_json(c.text);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(v) << c.text << ": " << v.error();
      EXPECT_EQ(*v, kMatch) << c.text;
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_NE(v.error().find(c.error), std::string::npos) << c.text << ": " << v.error();
    }
  }
  // What is written reads back as written.
  EXPECT_EQ(storage::voice_from_json(storage::voice_json(kMatch)).value(), kMatch);
}

class NoteVoice : public storage_test::EventStore {};

// A note whose record was stored in the array form keeps it readable, and
// the learner's score replaces the scores of either form.
TEST_F(NoteVoice, ArrayFormIsReadAndRescored) {
  auto id = storage::insert_nimbo_note(s, "Post", "A longer piece about the launch", "spoken", std::nullopt);
  ASSERT_TRUE(id);
  exec("UPDATE nimbo_notes SET voice = '[[40,null],12,\"your emails\",[\"Hi all\"],[\"circle back\"],"
       "[\"No greeting\"]]' WHERE id = '" + *id + "'");
  ASSERT_TRUE(storage::get_nimbo_note(s, *id)->voice);
  EXPECT_EQ(*storage::get_nimbo_note(s, *id)->voice, kMatch);
  storage::set_nimbo_note_score(s, *id, 71);
  EXPECT_EQ(storage::get_nimbo_note(s, *id)->voice->scores, (std::vector<std::optional<int>>{71}));

  // A record with a field given twice is no record: the note has none, and
  // a score finds nothing to change.
  exec("UPDATE nimbo_notes SET voice = '{\"scores\":[1],\"scores\":[2],\"measured_on\":1,\"where\":\"w\","
       "\"examples\":[],\"kept_out\":[],\"learned\":[]}' WHERE id = '" + *id + "'");
  EXPECT_FALSE(storage::get_nimbo_note(s, *id)->voice);
  storage::set_nimbo_note_score(s, *id, 5);
  EXPECT_EQ(one("SELECT voice LIKE '%\"scores\":[1],\"scores\":[2]%' FROM nimbo_notes"), "1");
}

}  // namespace
