// The meeting-note record carries its summary as blocks, built from the
// stored summary and the user's notes each time the notes are listed.
#include <gtest/gtest.h>

#include "meetings_fixture.h"

namespace meetings_test {
namespace {

class SummaryBlocksInNotes : public MeetingStoreTest {};

TEST_F(SummaryBlocksInNotes, AlwaysAnArrayAndMarkedFromTheUsersNotes) {
  note("none", kNow - 3 * kHour);
  note("blank", kNow - 2 * kHour, "summary = ' \n\n '");
  note("full", kNow - kHour, "summary = '## Decisions\n- **Deck** goes out Friday\n- Hire', my_notes = '* deck goes  out friday'");
  auto notes = storage::list_meeting_notes(s, 10);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(jsonx::dump(storage::meeting_note_json(notes[2])["summary_blocks"]), "[]");
  EXPECT_EQ(jsonx::dump(storage::meeting_note_json(notes[1])["summary_blocks"]), "[]");
  EXPECT_EQ(jsonx::dump(storage::meeting_note_json(notes[0])["summary_blocks"]),
            R"([{"kind":"heading","text":"Decisions"},{"kind":"bullets","items":[{"spans":[{"kind":"strong","text":"Deck"},)"
            R"({"kind":"text","text":" goes out Friday"}],"depth":0,"mine":true},)"
            R"({"spans":[{"kind":"text","text":"Hire"}],"depth":0,"mine":false}]}])");
}

}  // namespace
}  // namespace meetings_test
