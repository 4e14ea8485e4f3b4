// Helper cards and their history by call, and meeting preparation records
// found by loop, code and attendee.
#include <gtest/gtest.h>

#include "meetings_fixture.h"

namespace meetings_test {
namespace {

class HelperCards : public MeetingStoreTest {
 protected:
  storage::HelperCard card(const std::string& title, int64_t at) {
    storage::HelperCard c;
    c.kind = "answer";
    c.title = title;
    c.body = "body";
    c.sources = {" a ", "", "b"};
    c.confidence = 0.5;
    c.created_at = at;
    return c;
  }
  std::vector<std::string> titles(const storage::HelperHistoryMeeting& m) {
    std::vector<std::string> out;
    for (const auto& c : m.cards) out.push_back(c.title);
    return out;
  }
};

TEST_F(HelperCards, HistoryGroupsCardsByCallNewestCallFirst) {
  note("old", kNow - 2 * kHour, fmt::format("ended_at = {}, participants = 'Grace\nMute\n '", kNow - kHour));
  note("new", kNow - 30 * kMin);
  for (int i = 0; i < 5; ++i) storage::save_helper_card(s, "new", card(fmt::format("n{}", i), kNow - 29 * kMin + i));
  auto labelled = card("o1", kNow - 2 * kHour + 1);
  labelled.label = "Reply";
  labelled.say = "   ";
  storage::save_helper_card(s, "old", labelled);
  storage::save_helper_card(s, "old", card("o2", kNow - 2 * kHour + 2));
  storage::save_helper_card(s, "  ", card("nowhere", kNow));
  EXPECT_EQ(count("SELECT count(*) FROM helper_cards"), 7);
  EXPECT_EQ(count("SELECT count(*) FROM helper_cards WHERE label IS NULL"), 6);

  auto history = storage::helper_history(s, 2);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(titles(history[0]), (std::vector<std::string>{"n0", "n1", "n2", "n3", "n4"}));
  EXPECT_EQ(history[1].participants, (std::vector<std::string>{"Grace"}));
  EXPECT_EQ(history[1].ended_at, kNow - kHour);
  EXPECT_EQ(history[1].cards[0].label, "Reply");
  EXPECT_FALSE(history[1].cards[0].say);
  EXPECT_EQ(history[1].cards[1].label, "");
  EXPECT_EQ(history[1].cards[1].sources, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(storage::helper_history(s, 1).size(), 1u);
  EXPECT_EQ(storage::helper_card_ids_for(s, "old").size(), 2u);
}

TEST_F(HelperCards, CardsOfADeletedNoteStayAsAMeetingOfTheirOwn) {
  note("kept", kNow - kHour);
  storage::save_helper_card(s, "gone", card("g1", kNow - 2 * kHour));
  storage::save_helper_card(s, "kept", card("k1", kNow - kHour + 1));
  storage::save_helper_card(s, "gone", card("g2", kNow - 10 * kMin));
  exec("UPDATE helper_cards SET confidence = 1 WHERE title = 'g2'");
  auto history = storage::helper_history(s, 10);
  // The other call's start lies between the two cards, so they form two calls.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].service, "Meeting");
  EXPECT_EQ(history[0].started_at, kNow - 10 * kMin);
  EXPECT_FALSE(history[0].ended_at);
  EXPECT_TRUE(history[0].participants.empty());
  EXPECT_EQ(history[0].cards[0].confidence, 1.0);
  EXPECT_EQ(history[1].note_id, "kept");
  EXPECT_EQ(history[2].cards[0].title, "g1");
  auto json = storage::helper_history_json(history[0]);
  EXPECT_EQ(json.dump(), fmt::format(R"({{"note_id":"gone","service":"Meeting","started_at":{},"ended_at":null,)"
                                     R"("participants":[],"cards":[{{"kind":"answer","label":"","title":"g2",)"
                                     R"("body":"body","say":null,"sources":["a","b"],"confidence":1.0,"at":{}}}]}})",
                                     kNow - 10 * kMin, kNow - 10 * kMin));
}

class MeetingPrep : public MeetingStoreTest {
 protected:
  storage::MeetingPrep prep(const std::string& task, std::optional<int64_t> meeting_at, int64_t updated_at) {
    storage::MeetingPrep p;
    p.task_id = task;
    p.code = "abc-defg-hij";
    p.participants = {"Grace Hopper", "Alan"};
    p.agenda = "Budget";
    p.questions = {{"Which quarter?", std::nullopt}};
    p.predictions = {{"Costs", "They rose", "Q3 report", "Ask about Q4"}};
    p.meeting_at = meeting_at;
    p.updated_at = updated_at;
    return p;
  }
};

TEST_F(MeetingPrep, RecordsRoundTripAndTheTableIsMadeOnFirstUse) {
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'meeting_prep'"), 0);
  EXPECT_FALSE(storage::meeting_prep_for_task(s, "t"));
  auto p = prep("t", kNow + kHour, kNow);
  p.thin = true;
  p.dropped = {"a point"};
  storage::save_meeting_prep(s, p);
  EXPECT_EQ(one("SELECT questions FROM meeting_prep"), R"([{"question":"Which quarter?","answer":null}])");
  EXPECT_EQ(one("SELECT predictions FROM meeting_prep"),
            R"([{"point":"Costs","why":"They rose","source":"Q3 report","say":"Ask about Q4"}])");
  auto back = storage::meeting_prep_for_task(s, "t");
  ASSERT_TRUE(back);
  EXPECT_EQ(storage::meeting_prep_json(*back), storage::meeting_prep_json(p));
  auto keys = storage::meeting_prep_json(p);
  EXPECT_EQ(keys.begin().key(), "task_id");

  // A stored list that does not read gives an empty list, not a failed read.
  exec(R"(UPDATE meeting_prep SET questions = '[{"answer":"x"}]', dropped = 'not a list')");
  back = storage::meeting_prep_for_task(s, "t");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->questions.empty());
  EXPECT_TRUE(back->dropped.empty());
}

TEST_F(MeetingPrep, StrictListReads) {
  EXPECT_EQ(storage::prep_questions_from_json(R"([{"question":"Q"}])")->front().answer, std::nullopt);
  EXPECT_EQ(storage::prep_questions_from_json(R"([{"answer":"x"}])").error(), "missing field `question`");
  EXPECT_FALSE(storage::prep_questions_from_json(R"([{"question":"Q","question":"R"}])"));
  EXPECT_EQ(storage::predictions_from_json(R"([{"why":"w","source":"s","point":"p","extra":1}])")->front().point, "p");
  EXPECT_FALSE(storage::predictions_from_json(R"([{"why":"w","point":"p"}])"));
}

TEST_F(MeetingPrep, FoundByCodeAndByAttendeeOnlyWhileFresh) {
  storage::save_meeting_prep(s, prep("soon", kNow + 2 * kHour, kNow - kHour));
  storage::save_meeting_prep(s, prep("stale", kNow, kNow - 25 * kHour));
  EXPECT_EQ(storage::meeting_prep_for_code(s, " ABC-DEFG-HIJ ")->task_id, "soon");
  EXPECT_FALSE(storage::meeting_prep_for_code(s, "abc-def"));
  EXPECT_EQ(storage::meeting_prep_for_people(s, {"grace hopper"})->task_id, "soon");
  EXPECT_FALSE(storage::meeting_prep_for_people(s, {"Grace"}));
  EXPECT_FALSE(storage::meeting_prep_for_people(s, {}));
  clock.advance_ms(-1);
  EXPECT_FALSE(storage::meeting_prep_for_people(s, {"Alan"}));

  // A meeting that started seven hours ago is no longer found by its code.
  storage::save_meeting_prep(s, prep("soon", kNow - 7 * kHour, kNow));
  EXPECT_FALSE(storage::meeting_prep_for_code(s, "abc-defg-hij"));
}

}  // namespace
}  // namespace meetings_test
