// Meeting note reads: the record the pages get, rosters filled in from the
// meeting loops, the notes waiting for the world model and for the
// commitments scan, and the smaller lookups.
#include <gtest/gtest.h>

#include "meetings_fixture.h"

namespace meetings_test {
namespace {

class MeetingReads : public MeetingStoreTest {
 protected:
  MeetingReads() { s.set_string_setting("user_name", "Ada"); }
};

TEST_F(MeetingReads, RowsBecomeNotesWithTheirDerivedFields) {
  note("untitled", kNow - 3 * kHour, "participants = 'Ada Byron\nMute\nGrace'");
  note("blank-title", kNow - 2 * kHour,
       "title = '  ', summary = 'Short.\n\nWe agreed to ship the beta on Friday. Then more.', "
       "participants = 'Ada\nGrace\nAlan'");
  note("titled", kNow - kHour, "title = 'Budget', my_notes = NULL");
  // A service that is not text cannot be read: that row alone is left out.
  exec(fmt::format("INSERT INTO meeting_notes (id, service, started_at) VALUES ('bad', X'00', {})", kNow - 90 * kMin));

  auto notes = storage::list_meeting_notes(s, 10);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].id, "titled");
  EXPECT_EQ(notes[0].display_title, "Budget");
  EXPECT_EQ(notes[0].my_notes, "");
  EXPECT_FALSE(notes[0].others_name);

  EXPECT_EQ(notes[1].title, "  ");
  EXPECT_EQ(notes[1].display_title, "We agreed to ship the beta on Friday");
  EXPECT_FALSE(notes[1].others_name);  // two people besides the user

  EXPECT_EQ(notes[2].display_title, "Zoom");
  EXPECT_EQ(notes[2].participants, (std::vector<std::string>{"Ada Byron", "Grace"}));
  EXPECT_EQ(notes[2].others_name, "Grace");

  auto json = storage::meeting_note_json(notes[2]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "service", "title", "started_at", "ended_at", "transcript",
                                            "summary", "meeting_code", "participants", "summary_blocks",
                                            "transcript_lines", "others_name", "display_title", "dropped",
                                            "my_notes", "my_notes_at", "summarised_at"}));
  EXPECT_FALSE(storage::meeting_note_json(notes[0]).contains("others_name"));
}

TEST_F(MeetingReads, AnEmptyRosterIsFilledFromTheMeetingLoopOfThatTime) {
  add("loop", "Intro call", "kind = 'meeting', contact = 'Grace Hopper', deadline_ts = " + std::to_string(kNow + 44 * kMin));
  add("far", "Other call", "kind = 'meeting', contact = 'Alan', deadline_ts = " + std::to_string(kNow - 46 * kMin));
  note("n", kNow);
  auto notes = storage::list_meeting_notes(s, 10);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].participants, (std::vector<std::string>{"Grace Hopper"}));
  EXPECT_EQ(col("n", "participants"), "NULL");
}

TEST_F(MeetingReads, TheLoopOfACallIsFoundByCodeElseByTime) {
  add("coded", "Sync meet.google.com/abc-defg-hij", "kind = 'meeting', contact = 'Grace', deadline_ts = " +
                                                       std::to_string(kNow + 20 * kHour));
  add("near", "Call", "kind = 'meeting', contact = 'Alan', deadline_ts = " + std::to_string(kNow + 44 * kMin));
  auto guard = db_lock::lock(s.db());
  EXPECT_EQ(storage::held::meeting_tasks_between(guard.conn(), "ABC-DEFG-HIJ", kNow), "Grace");
  // Seven bytes are no code: the nearest loop within 45 minutes answers.
  EXPECT_EQ(storage::held::meeting_tasks_between(guard.conn(), "abc-def", kNow), "Alan");
  EXPECT_EQ(storage::held::meeting_tasks_between(guard.conn(), std::nullopt, kNow - 2 * kMin), std::nullopt);
}

TEST_F(MeetingReads, NotesForTheWorldModelSkipDroppedBlankAndDigested) {
  note("a", kNow - 5 * kMin, "summary = 'ok'");
  note("b", kNow - 4 * kMin, "summary = '   '");
  note("c", kNow - 3 * kMin, "summary = 'ok', dropped = 3");
  note("d", kNow - 2 * kMin, "summary = 'ok'");
  note("e", kNow - 1 * kMin, "summary = 'ok'");
  exec("INSERT INTO world_digested (source_kind, source_id, at) VALUES ('meeting', 'e', 1)");
  auto ids = [](const std::vector<storage::MeetingNote>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(n.id);
    return out;
  };
  EXPECT_EQ(ids(storage::undigested_meetings(s, 5)), (std::vector<std::string>{"d", "a"}));
  EXPECT_EQ(ids(storage::undigested_meetings(s, 1)), (std::vector<std::string>{"d"}));
  EXPECT_TRUE(storage::undigested_meetings(s, 0).empty());
  EXPECT_FALSE(storage::meeting_full(s, "c"));
  EXPECT_EQ(storage::meeting_full(s, "a")->title, "Zoom");
  EXPECT_EQ(storage::meeting_overlapping(s, kNow - 3 * kMin, kNow - 3 * kMin), std::nullopt);
  EXPECT_EQ(storage::meeting_overlapping(s, kNow - 4 * kMin, kNow)->first, "b");
}

TEST_F(MeetingReads, RostersForForgettingAPersonAndTheSummaryPreview) {
  note("empty", kNow - kMin, "participants = ''");
  note("none", kNow - 2 * kMin);
  note("named", kNow - 3 * kMin, "title = 'Plan', participants = 'Grace'");
  EXPECT_EQ(*storage::meetings_with_participants(s),
            (std::vector<std::string>{fmt::format("Zoom\x1f{}\x1f", kNow - kMin),
                                      fmt::format("Plan\x1f{}\x1fGrace", kNow - 3 * kMin)}));
  auto line = storage::summary_preview_lines(std::string(300, 'x'));
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].substr(0, 120), std::string(120, 'x'));
}

TEST_F(MeetingReads, NotesNeedingEdgesAreLongFinishedAndUnread) {
  std::string long_text(201, 'w');
  note("open", kNow - 4 * kMin, "transcript = '" + long_text + "'");
  note("short", kNow - 3 * kMin, fmt::format("transcript = '{}', ended_at = {}", std::string(200, 'w'), kNow));
  note("read", kNow - 2 * kMin, fmt::format("transcript = '{}', ended_at = {}", long_text, kNow));
  note("ready", kNow - kMin, fmt::format("transcript = '{}', ended_at = {}", long_text, kNow));
  storage::mark_meeting_edges_scanned(s, "read");
  auto found = storage::meetings_needing_edges(s, 10);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, "ready");
}

class ScanMarks : public MeetingStoreTest {};

TEST_F(ScanMarks, EndedNotesAreHandedOutOnceAndOldOnesSwept) {
  std::string t80(80, 'a'), t81(81, 'a');
  note("80", kNow - kHour, fmt::format("transcript = '  {}  ', ended_at = {}", t80, kNow - 10 * kMin));
  note("81", kNow - kHour, fmt::format("transcript = '{}', ended_at = {}, participants = 'Grace\r\n\n  Alan  '", t81,
                                       kNow - 5 * kMin));
  note("at-to", kNow - kHour, fmt::format("transcript = '{}', ended_at = {}", t81, kNow - 3 * kMin));
  note("open", kNow - kHour, fmt::format("transcript = '{}'", t81));
  auto found = storage::meetings_needing_commitments(s, kNow - 3 * 24 * kHour, kNow - 3 * kMin, 3);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, "81");
  EXPECT_EQ(found[0].participants, (std::vector<std::string>{"Grace", "Alan"}));
  EXPECT_EQ(found[1].id, "at-to");

  storage::mark_meeting_commitments_scanned(s, "81", kNow);
  {
    vlog::Capture out;
    storage::mark_meeting_commitments_scanned(s, "no such note", kNow);
    EXPECT_EQ(out.text(), "");
  }
  EXPECT_EQ(storage::meetings_needing_commitments(s, 0, kNow, 3).size(), 1u);

  // Ended exactly at `before`: not swept. Open notes are never swept.
  EXPECT_EQ(storage::skip_old_meetings_for_commitments(s, kNow - 3 * kMin, kNow), 1);
  EXPECT_EQ(col("at-to", "commitments_scanned_at"), "NULL");
  EXPECT_EQ(storage::skip_old_meetings_for_commitments(s, kNow, kNow), 1);
  EXPECT_EQ(storage::skip_old_meetings_for_commitments(s, kNow, kNow), 0);
  EXPECT_EQ(col("open", "commitments_scanned_at"), "NULL");
}

}  // namespace
}  // namespace meetings_test
