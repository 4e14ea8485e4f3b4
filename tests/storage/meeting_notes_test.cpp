// Meeting note writes: saves that touch only their own note, cloud sections
// that survive the live savers, the start-up close of notes a crash left
// open, rosters, codes and resuming a call.
#include <gtest/gtest.h>

#include "meetings_fixture.h"

namespace meetings_test {
namespace {

class MeetingNotes : public MeetingStoreTest {};

TEST_F(MeetingNotes, SavingOneNoteLeavesTheOthersAlone) {
  auto a = storage::start_meeting_note(s, "Zoom", std::nullopt);
  auto b = storage::start_meeting_note(s, "Google Meet", "Weekly sync");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 36u);
  storage::update_meeting_transcript(s, *b, "Others: b's words", 0);
  storage::update_meeting_transcript(s, *a, "You: a's words", 2);
  EXPECT_EQ(col(*b, "transcript"), "Others: b's words");
  EXPECT_EQ(col(*a, "transcript || '|' || dropped || '|' || last_progress_at"),
            fmt::format("You: a's words|2|{}", kNow));
  EXPECT_EQ(col(*b, "title || '|' || started_at || '|' || (ended_at IS NULL)"), fmt::format("Weekly sync|{}|1", kNow));
}

TEST_F(MeetingNotes, CloudSectionsSurviveBothLiveWriters) {
  auto id = *storage::start_meeting_note(s, "Zoom", std::nullopt);
  storage::update_meeting_transcript(s, id, "You: hi", 0);
  storage::merge_cloud_transcript(s, id, false, " full text ");
  EXPECT_EQ(col(id, "transcript"), "You: hi\n\n[cloud, You]\nfull text");
  storage::merge_cloud_transcript(s, id, true, "them");
  clock.advance_ms(kMin);
  storage::update_meeting_transcript(s, id, "You: hi\nOthers: hello", 0);
  EXPECT_EQ(col(id, "transcript"), "You: hi\nOthers: hello\n\n[cloud, You]\nfull text\n\n[cloud, Others]\nthem");
  storage::end_meeting_note(s, id, "You: hi\nOthers: hello\nYou: bye", 1);
  EXPECT_EQ(col(id, "transcript"),
            "You: hi\nOthers: hello\nYou: bye\n\n[cloud, You]\nfull text\n\n[cloud, Others]\nthem");
  // A resumed call writes the whole column.
  storage::replace_meeting_transcript(s, id, "You: again", 0);
  EXPECT_EQ(col(id, "transcript"), "You: again");
}

TEST_F(MeetingNotes, EndingWithABlankTranscriptKeepsTheSavedOne) {
  auto id = *storage::start_meeting_note(s, "Zoom", std::nullopt);
  storage::update_meeting_transcript(s, id, "You: saved", 0);
  clock.advance_ms(5 * kMin);
  storage::end_meeting_note(s, id, " \n\t", 7);
  EXPECT_EQ(col(id, "transcript || '|' || dropped || '|' || ended_at"),
            fmt::format("You: saved|7|{}", kNow + 5 * kMin));
  storage::reopen_meeting_note(s, id);
  EXPECT_EQ(col(id, "ended_at IS NULL"), "1");
}

TEST_F(MeetingNotes, AFailedInsertIsAnErrorAndFailedSavesAreLoggedWithoutContent) {
  exec("CREATE TRIGGER no_notes BEFORE INSERT ON meeting_notes BEGIN SELECT RAISE(ABORT, 'refused'); END");
  vlog::Capture out;
  auto r = storage::start_meeting_note(s, "Zoom", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("refused"), std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM meeting_notes"), 0);
  EXPECT_NE(out.text().find("[meeting] note "), std::string::npos);

  exec("DROP TRIGGER no_notes");
  auto id = *storage::start_meeting_note(s, "Zoom", std::nullopt);
  exec("CREATE TRIGGER no_saves BEFORE UPDATE ON meeting_notes BEGIN SELECT RAISE(ABORT, 'refused'); END");
  vlog::Capture saves;
  storage::update_meeting_transcript(s, id, "You: secret plans", 0);
  EXPECT_NE(saves.text().find(fmt::format("[meeting] note {} not saved: refused", id)), std::string::npos);
  EXPECT_EQ(saves.text().find("secret"), std::string::npos);
}

TEST_F(MeetingNotes, BlankNotesUnderAMinuteAreDiscarded) {
  struct Case {
    const char* transcript;
    int64_t lasted;
    bool discarded;
  } cases[] = {{"", 59'999, true}, {" \r\n", 59'999, true}, {"", 60'000, false}, {"You: hi", 1'000, false}};
  int i = 0;
  for (const auto& c : cases) {
    std::string id = fmt::format("n{}", i++);
    note(id, kNow, fmt::format("transcript = '{}', ended_at = {}", c.transcript, kNow + c.lasted));
    EXPECT_EQ(storage::discard_empty_meeting_note(s, id), c.discarded) << id;
    EXPECT_EQ(count("SELECT count(*) FROM meeting_notes WHERE id = '" + id + "'"), c.discarded ? 0 : 1) << id;
  }
}

TEST_F(MeetingNotes, StartUpClosesNotesACrashLeftOpen) {
  note("saved", kNow - kHour, fmt::format("transcript = 'You: hi', last_progress_at = {}", kNow - 50 * kMin));
  note("never-saved", kNow - kHour, "transcript = 'Others: hello'");
  note("blank", kNow - kHour);
  note("closed", kNow - 2 * kHour, fmt::format("transcript = 'x', ended_at = {}", kNow - kHour));
  {
    vlog::Capture out;
    EXPECT_EQ(storage::close_orphaned_meeting_notes(s), 3);
    EXPECT_NE(out.text().find("[meeting] closed 3 note(s) left open by a restart"), std::string::npos);
  }
  EXPECT_EQ(col("saved", "ended_at"), std::to_string(kNow - 50 * kMin));
  EXPECT_EQ(col("never-saved", "ended_at"), std::to_string(kNow - kHour));
  EXPECT_EQ(col("closed", "ended_at"), std::to_string(kNow - kHour));
  // Closed at its own start, the blank note lasted nothing and goes.
  EXPECT_EQ(col("blank", "id"), "<none>");

  vlog::Capture quiet;
  EXPECT_EQ(storage::close_orphaned_meeting_notes(s), 0);
  EXPECT_EQ(quiet.text(), "");
}

TEST_F(MeetingNotes, TheFirstCodeStaysAndRostersMergeOnlyOnePerson) {
  auto id = *storage::start_meeting_note(s, "Google Meet", std::nullopt);
  storage::note_meeting_details(s, id, "abc-defg-hij", {"Anna", "Bob"});
  storage::note_meeting_details(s, id, "xyz-wxyz-xyz", {"Anna Berg", "Anna Lind", "BOB"});
  EXPECT_EQ(col(id, "meeting_code"), "abc-defg-hij");
  EXPECT_EQ(col(id, "participants"), "Anna Berg\nBob\nAnna Lind");
  EXPECT_EQ(storage::meeting_participants(s, id), (std::vector<std::string>{"Anna Berg", "Bob", "Anna Lind"}));
  storage::set_meeting_participants(s, id, {});
  EXPECT_EQ(col(id, "participants"), "");
}

TEST_F(MeetingNotes, ResumingNeedsTheExactCodeWithinTheWindow) {
  note("old", kNow - 3 * kHour, "meeting_code = 'abc-defg-hij', transcript = 'You: old'");
  note("recent", kNow - 3 * kHour + 1, "meeting_code = 'abc-defg-hij', transcript = 'You: recent'");
  auto r = storage::resumable_meeting_note(s, " abc-defg-hij ", 3 * kHour);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "recent");
  EXPECT_EQ(r->transcript, "You: recent");
  EXPECT_FALSE(storage::resumable_meeting_note(s, "ABC-DEFG-HIJ", 3 * kHour));
  EXPECT_FALSE(storage::resumable_meeting_note(s, "   ", 3 * kHour));
  // Started exactly one window ago: no longer resumable.
  clock.advance_ms(1);
  EXPECT_FALSE(storage::resumable_meeting_note(s, "abc-defg-hij", 3 * kHour));
}

TEST_F(MeetingNotes, SummariesMyNotesAndEdgeMarks) {
  note("n", kNow);
  storage::set_meeting_summary(s, "n", "# Plan");
  EXPECT_EQ(col("n", "summary || '|' || summarised_at"), fmt::format("# Plan|{}", kNow));
  storage::clear_meeting_summary(s, "n");
  EXPECT_EQ(col("n", "summary IS NULL AND summarised_at IS NULL"), "1");
  EXPECT_TRUE(storage::set_meeting_my_notes(s, "n", "- call Bob"));
  EXPECT_FALSE(storage::set_meeting_my_notes(s, "unknown", "x"));
  EXPECT_EQ(count("SELECT count(*) FROM meeting_notes WHERE my_notes IS NOT NULL"), 1);
  storage::mark_meeting_edges_scanned(s, "n");
  storage::mark_meeting_edges_scanned(s, "n");
  EXPECT_EQ(count("SELECT count(*) FROM meeting_edges_scanned"), 1);
}

}  // namespace
}  // namespace meetings_test
