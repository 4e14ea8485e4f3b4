// Check-ins: candidate windows, states, cards, and the undo record.
#include "storage/loops/loops.h"
#include "tasks2_fixture.h"

namespace tasks2_test {
namespace {

using namespace storage::checkin_store;
constexpr int64_t kHour = 3'600'000;

class CheckInTest : public Store2Test {};

TEST_F(CheckInTest, CandidateWindowsIncludeTheirEnds) {
  struct Case {
    const char* id;
    const char* extra;
    int64_t created_at;
    bool deadline_candidate;
    bool moment_candidate;
  } cases[] = {
      {"d10m", "deadline_ts = 1700000000000 - 600000", kNow, true, false},
      {"d72h", "deadline_ts = 1700000000000 - 259200000", kNow, true, false},
      {"d9m", "deadline_ts = 1700000000000 - 540000", kNow, false, false},
      {"d73h", "deadline_ts = 1700000000000 - 262800000", kNow, false, false},
      {"m6h", "", kNow - 6 * kHour, false, true},
      {"m96h", "", kNow - 96 * kHour, false, true},
      {"m5h", "", kNow - 5 * kHour, false, false},
      {"mreply", "kind = 'reply'", kNow - 7 * kHour, false, false},
      {"mdev", "is_dev = 1", kNow - 7 * kHour, false, false},
  };
  for (const auto& c : cases) add(c.id, c.id, c.extra, c.created_at);
  auto ids = [](const auto& list) {
    std::set<std::string> out;
    for (const auto& x : list) out.insert(x.id);
    return out;
  };
  auto deadline = ids(storage::checkin_candidates(s, kNow));
  auto moment = ids(storage::checkin_moment_candidates(s, kNow));
  for (const auto& c : cases) {
    EXPECT_EQ(deadline.count(c.id), c.deadline_candidate ? 1u : 0u) << c.id;
    EXPECT_EQ(moment.count(c.id), c.moment_candidate ? 1u : 0u) << c.id;
  }
  // Judged for this deadline: no longer a candidate; the deadline moves: again.
  storage::save_checkin_judgement(s, "d10m", false, "", "", "", kNow - 600'000, kNow);
  EXPECT_EQ(ids(storage::checkin_candidates(s, kNow)).count("d10m"), 0u);
  exec("UPDATE tasks SET deadline_ts = deadline_ts - 1 WHERE id = 'd10m'");
  EXPECT_EQ(ids(storage::checkin_candidates(s, kNow)).count("d10m"), 1u);
  // Judged once in any way: never a moment candidate again.
  storage::save_moment_judgement(s, "m6h", false, "", "", "", std::nullopt, kNow);
  EXPECT_EQ(ids(storage::checkin_moment_candidates(s, kNow)).count("m6h"), 0u);
}

TEST_F(CheckInTest, JudgementRestartsTheFollowUpAndAsksCount) {
  add("a", "Coffee with Ann", "deadline_ts = 1699990000000");
  storage::save_moment_judgement(s, "a", true, "Coffee?", "Back: coffee", "Did it happen?", std::nullopt, kNow);
  storage::mark_checkin_asked(s, "a", kNow);
  storage::mark_checkin_asked(s, "a", kNow + 1);
  storage::save_checkin_undo(s, "a", CheckInUndo{kNow, CheckInState::Asked, {"a", "open"}, {}, {}, std::nullopt});
  EXPECT_EQ(one("SELECT ask_count, moment FROM checkins"), "2|1");
  storage::save_checkin_judgement(s, "a", true, "How was coffee?", "b", "q", 1699990000000, kNow + 2);
  EXPECT_EQ(one("SELECT state, ask_count, asked_at, evidence_at, undo_json, moment FROM checkins"),
            "waiting|0|NULL|NULL|NULL|0");
  storage::checkin_put_off(s, "a", kNow);
  EXPECT_EQ(one("SELECT state, ask_count FROM checkins"), "asked|1");
  for (int i = 0; i < 3; ++i) storage::mark_checkin_asked(s, "a", kNow);
  storage::checkin_put_off(s, "a", kNow);
  EXPECT_EQ(one("SELECT ask_count FROM checkins"), "4");
  storage::set_checkin_state(s, "a", CheckInState::Settled);
  EXPECT_EQ(storage::checkin_state(s, "a"), CheckInState::Settled);
  EXPECT_FALSE(storage::checkin_state(s, "none"));
  exec("UPDATE checkins SET is_event = 2");
  EXPECT_FALSE(storage::is_checkin_event(s, "a"));
}

TEST_F(CheckInTest, CardsKeepKeyOrderAndDropBlankQuotes) {
  add("a", "Call with Ann", "deadline_ts = 5, contact = 'Ann', source_line = '   '");
  storage::save_checkin_judgement(s, "a", true, "Call Ann?", "b", "How did it go?", 5, kNow);
  storage::set_checkin_state(s, "a", CheckInState::Ready);
  auto cards = storage::list_checkins(s);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(card_json(cards[0]),
            "{\"task_id\":\"a\",\"description\":\"Call with Ann\",\"question\":\"How did it go?\",\"nudge\":"
            "\"Call Ann?\",\"when\":5,\"app\":\"Slack\",\"contact\":\"Ann\",\"state\":\"ready\",\"moment\":false,"
            "\"quote\":null}");
  // A moment check-in without any time never shows in the sweep, nor late in the open list.
  add("m", "See you Saturday");
  storage::save_moment_judgement(s, "m", true, "n", "b", "q", std::nullopt, kNow);
  EXPECT_EQ(storage::list_checkins_open(s, kNow).size(), 1u);
  storage::set_checkin_state(s, "m", CheckInState::Asked);
  EXPECT_EQ(storage::sweep_checkins(s, 0).size(), 1u);
  EXPECT_EQ(storage::list_checkins_open(s, kNow).size(), 2u);
  exec("DELETE FROM tasks WHERE id = 'a'");
  EXPECT_EQ(storage::list_checkins(s).size(), 1u);
  EXPECT_EQ(one("SELECT COUNT(*) FROM checkins"), "2");
}

TEST_F(CheckInTest, OtherOpenLoopsOfThePerson) {
  add("a", "Lunch with Bo", "contact = 'Bo'", kNow - 3);
  add("b", "Send Bo the deck", "contact = 'bo'", kNow - 2);
  add("c", "Closed Bo thing", "contact = 'Bo', status = 'done'", kNow - 1);
  add("n", "No person");
  auto loops = storage::open_loops_with_person_of(s, "a");
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].id, "b");
  EXPECT_TRUE(storage::open_loops_with_person_of(s, "n").empty());
}

TEST(CheckInUndoRecord, StrictReading) {
  std::string task = R"({"id":"a","status":"open"})";
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {R"({"at":1,"state":"asked","task":)" + task + R"(,"done":[],"created":[],"note":null})", true},
      {R"({"at":1,"state":"asked","task":)" + task + R"(,"done":[],"created":[]})", true},          // no note
      {R"({"at":1,"state":"asked","task":)" + task + R"(,"done":[],"created":[],"x":5})", true},    // extra key
      {R"({"at":1,"state":"asked","task":)" + task + R"(,"done":[]})", false},                     // no created
      {R"({"at":1,"at":2,"state":"asked","task":)" + task + R"(,"done":[],"created":[]})", false}, // duplicate
      {R"({"at":1,"state":"asked","task":{"id":"a","status":"open","id":"b"},"done":[],"created":[]})", false},
      {R"({"at":"1","state":"asked","task":)" + task + R"(,"done":[],"created":[]})", false},      // wrong type
      {R"({"at":1,"state":"asked","task":{"id":"a"},"done":[],"created":[]})", false},             // no status
      {R"({"at":1,"state":"asked","task":)" + task + R"(,"done":[],"created":[]} x)", false},      // trailing text
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_undo(c.text).has_value(), c.readable) << c.text;
  CheckInUndo u{7, CheckInState::Answered, {"a", "open", "Fri", 9, std::nullopt, std::nullopt, std::nullopt, 3},
                {{"b", "snoozed"}}, {"c"}, "n1"};
  EXPECT_EQ(undo_json(u),
            "{\"at\":7,\"state\":\"answered\",\"task\":{\"id\":\"a\",\"status\":\"open\",\"deadline_label\":\"Fri\","
            "\"deadline_ts\":9,\"completed_by\":null,\"completion_evidence\":null,\"completion_understanding\":null,"
            "\"completed_at\":3},\"done\":[{\"id\":\"b\",\"status\":\"snoozed\",\"deadline_label\":null,"
            "\"deadline_ts\":null,\"completed_by\":null,\"completion_evidence\":null,\"completion_understanding\":null,"
            "\"completed_at\":null}],\"created\":[\"c\"],\"note\":\"n1\"}");
  auto back = parse_undo(undo_json(u));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->done.size(), 1u);
  EXPECT_EQ(back->task.deadline_ts, 9);
  EXPECT_EQ(back->note, "n1");
}

TEST_F(CheckInTest, AnswerAndUndoChangeTheLoops) {
  add("done", "Done already", "status = 'done'");
  add("dismissed", "Dismissed", "status = 'dismissed'");
  add("snoozed", "Snoozed", "status = 'snoozed'");
  EXPECT_FALSE(storage::complete_task_from_checkin(s, "done", "it happened", std::nullopt));
  EXPECT_FALSE(storage::complete_task_from_checkin(s, "dismissed", "it happened", std::nullopt));
  EXPECT_TRUE(storage::complete_task_from_checkin(s, "snoozed", "it happened", "understood"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM world_events WHERE kind = 'commitment_completed'"), "1");

  add("a", "Meet Ann", "deadline_ts = 100, deadline_label = 'Mon'");
  auto before = storage::task_before(s, "a");
  ASSERT_TRUE(before);
  EXPECT_TRUE(storage::complete_task_from_checkin(s, "a", "went fine", std::nullopt));
  exec("UPDATE tasks SET deadline_ts = 200 WHERE id = 'a'");
  auto snoozed_before = storage::checkin_store::TaskBefore{"snoozed", "snoozed"};
  auto gone = storage::checkin_store::TaskBefore{"gone", "open"};
  storage::restore_tasks(s, {*before, gone, snoozed_before});
  EXPECT_EQ(one("SELECT status, deadline_ts, deadline_label, COALESCE(completed_by, 'NULL') FROM tasks WHERE id = 'a'"),
            "open|100|Mon|NULL");
  EXPECT_EQ(status("snoozed"), "snoozed");
  EXPECT_EQ(one("SELECT COUNT(*) FROM world_events WHERE kind = 'commitment_reopened'"), "1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM tasks WHERE id = 'gone'"), "0");

  add("made", "Created by the answer");
  storage::save_checkin_judgement(s, "made", true, "n", "b", "q", 1, kNow);
  exec("INSERT INTO review_signals (id, kind, task_id, description, created_at) VALUES ('r', 'k', 'made', 'd', 1)");
  storage::remove_checkin_loop(s, "made");
  EXPECT_EQ(one("SELECT COUNT(*) FROM tasks WHERE id = 'made'"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM checkins"), "0");

  exec("INSERT INTO nimbo_notes (id, body, created_at) VALUES ('n1', 'b', 42)");
  EXPECT_EQ(storage::nimbo_note_created_at(s, "n1"), 42);
  EXPECT_FALSE(storage::nimbo_note_created_at(s, "n2"));
}

}  // namespace
}  // namespace tasks2_test
