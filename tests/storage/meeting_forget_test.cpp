// Forgetting a meeting: the preview of everything kept about the call, and
// a removal that touches exactly what the preview listed or nothing.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "meetings_fixture.h"

namespace meetings_test {
namespace {

class ForgetMeeting : public MeetingStoreTest {
 protected:
  ForgetMeeting() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // The forget flow's transaction around one call, kept or rolled back.
  Result<storage::ForgetManifest> forget(const std::string& id, bool apply) {
    auto guard = db_lock::lock(s.db());
    sqlite3_exec(guard.conn(), "BEGIN", nullptr, nullptr, nullptr);
    auto r = storage::forget_meeting(guard.conn(), id, apply, kNow);
    sqlite3_exec(guard.conn(), r && apply ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    return r;
  }
  const storage::ForgetSection& section(const storage::ForgetManifest& r, const std::string& label) {
    for (const auto& s : r.removes)
      if (s.label == label) return s;
    return r.unlinks.at(0);
  }
  void everything_about(const std::string& id, int cards) {
    note(id, kNow, "title = '  ', transcript = 'You: hello', summary = '" + std::string(300, 's') +
                       "', participants = 'Grace\nAlan'");
    for (int i = 0; i < cards; ++i)
      exec(fmt::format("INSERT INTO helper_cards (id, note_id, kind, title, body, created_at) "
                       "VALUES ('c{}', '{}', 'answer', 'card {}', 'b', {})",
                       i, id, i, kNow + i));
    exec(fmt::format("INSERT INTO memory_edges (src_kind, src_id, dst_kind, dst_id, relation, stability, "
                     "first_seen_at, last_seen_at) VALUES ('person', 'p1', 'meeting', '{}', 'attended', 1, 1, 1)",
                     id));
    exec(fmt::format("INSERT INTO entity_edges (subject, object, relation, source_kind, source_id, first_seen_at, "
                     "last_seen_at) VALUES ('Grace', 'Acme', 'works at', 'meeting', '{}', 1, 1)",
                     id));
    exec(fmt::format("INSERT INTO world_digested (source_kind, source_id, at) VALUES ('meeting', '{}', 1)", id));
    exec(fmt::format("INSERT INTO meeting_edges_scanned (note_id) VALUES ('{}')", id));
    exec(fmt::format("INSERT INTO episodes (id, started_at, ended_at, title, activity, meeting_id, created_at) "
                     "VALUES ('ep', {}, {}, 'Planning', 'meeting', '{}', 1)",
                     kNow, kNow + kHour, id));
  }
};

TEST_F(ForgetMeeting, ThePreviewListsEverythingAndApplyRemovesIt) {
  everything_about("m", 20);
  note("other", kNow, "transcript = 'keep me'");
  auto preview = forget("m", false);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_FALSE(preview->applied);
  EXPECT_EQ(preview->title, "Zoom");
  EXPECT_EQ(section(*preview, "Meeting").items,
            (std::vector<std::string>{"Zoom: Zoom, 14 Nov", "with Grace, Alan"}));
  EXPECT_EQ(section(*preview, "Transcript").items, (std::vector<std::string>{"10 characters"}));
  EXPECT_EQ(section(*preview, "Summary").items.at(0).substr(0, 120), std::string(120, 's'));
  EXPECT_EQ(section(*preview, "Associations in memory").total, 1);
  EXPECT_EQ(section(*preview, "Statements extracted from it").items,
            (std::vector<std::string>{"Grace → works at → Acme"}));
  EXPECT_EQ(section(*preview, "Digest record").items,
            (std::vector<std::string>{"already folded into the world model"}));
  const auto& cards = section(*preview, "Cards shown during the call");
  EXPECT_EQ(cards.items.size(), 12u);
  EXPECT_EQ(cards.total, 20);
  EXPECT_EQ(preview->unlinks.at(0).label, "Stretch of activity covering it: kept");
  EXPECT_EQ(preview->unlinks.at(0).total, 1);
  EXPECT_EQ(count("SELECT count(*) FROM helper_cards"), 20);

  auto applied = forget("m", true);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(applied->applied);
  for (const char* table : {"helper_cards", "memory_edges", "entity_edges", "world_digested", "meeting_edges_scanned"})
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM {}", table)), 0) << table;
  EXPECT_EQ(one("SELECT id FROM meeting_notes"), "other");
  EXPECT_EQ(one("SELECT id || '|' || (meeting_id IS NULL) FROM episodes"), "ep|1");
}

TEST_F(ForgetMeeting, ABareNoteExpectsNothingButItselfAndAnUnknownIdFailsFirst) {
  note("bare", kNow);
  auto preview = forget("bare", false);
  ASSERT_TRUE(preview);
  EXPECT_EQ(section(*preview, "Meeting").items, (std::vector<std::string>{"Zoom: Zoom, 14 Nov"}));
  for (const char* heading : {"Transcript", "Summary", "Associations in memory", "Digest record"})
    EXPECT_TRUE(section(*preview, heading).items.empty()) << heading;
  ASSERT_TRUE(forget("bare", true));
  EXPECT_EQ(count("SELECT count(*) FROM meeting_notes"), 0);
  EXPECT_EQ(forget("bare", false).error(), "Nimbo does not have notes for that meeting.");
}

TEST_F(ForgetMeeting, ARowTheStepsDidNotExpectUndoesEverything) {
  everything_about("m", 2);
  // A card that arrives after the preview was counted: the card step finds
  // three where two were listed, and the flow rolls every step back.
  exec("CREATE TRIGGER late_card AFTER DELETE ON world_digested BEGIN "
       "INSERT INTO helper_cards (id, note_id, kind, title, body, created_at) VALUES ('late', 'm', 'k', 't', 'b', 1); "
       "END");
  auto r = forget("m", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cards: the manifest listed 2 row(s) but 3 matched -- nothing was changed");
  EXPECT_EQ(count("SELECT count(*) FROM memory_edges"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM world_digested"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM helper_cards"), 2);
}

}  // namespace
}  // namespace meetings_test
