// Ready items, meeting loops and their repairs, offers, and the upkeep of
// the loop table for other stores.
#include "core/log.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "tasks2_fixture.h"

namespace tasks2_test {
namespace {

using storage::ReadyState;

class ReadyTest : public Store2Test {
 protected:
  storage::NewReadyItem item(const std::string& key, const std::string& kind = "nudge") {
    storage::NewReadyItem n;
    n.kind = kind;
    n.ref_key = key;
    n.title = "Nudge Ann Lee";
    n.why = "Ann Lee promised the Annual report; Ann said Friday.";
    n.source = "meet";
    n.contact = "Ann Lee";
    n.chat_id = "chat1";
    n.quotes = {{"Ann", "I'll send it"}};
    return n;
  }
};

TEST_F(ReadyTest, OneItemPerKeyEverWhateverItsState) {
  for (auto state : {ReadyState::Skipped, ReadyState::Dismissed, ReadyState::Done, ReadyState::Replaced}) {
    exec("DELETE FROM ready_items");
    auto id = storage::insert_ready(s, item("k"), kNow);
    ASSERT_TRUE(id);
    ASSERT_TRUE(storage::set_ready_state(s, *id, state, kNow));
    EXPECT_FALSE(storage::insert_ready(s, item("k"), kNow + 1));
    EXPECT_EQ(one("SELECT COUNT(*), created_at FROM ready_items"), fmt::format("1|{}", kNow));
  }
  auto id = storage::insert_ready(s, item("k2"), kNow);
  storage::mark_ready_skipped(s, "nudge", "k2", kNow);
  EXPECT_EQ(storage::ready_by_key(s, "k2")->state, ReadyState::Ready);
  storage::mark_ready_skipped(s, "nudge", "k3", kNow);
  EXPECT_TRUE(storage::ready_exists(s, "k3"));
  for (const auto& it : storage::ready_waiting(s, kNow)) EXPECT_NE(it.state, ReadyState::Skipped);
  EXPECT_EQ(storage::ready_waiting(s, kNow).size(), 1u);
  EXPECT_EQ(storage::ready_item_json(*storage::ready_by_key(s, "k2")),
            fmt::format("{{\"id\":\"{}\",\"kind\":\"nudge\",\"title\":\"Nudge Ann Lee\",\"why\":\"Ann Lee promised the "
                        "Annual report; Ann said Friday.\",\"source\":\"meet\",\"contact\":\"Ann Lee\",\"chat_id\":"
                        "\"chat1\",\"quotes\":[{{\"who\":\"Ann\",\"text\":\"I'll send it\"}}],\"state\":\"ready\","
                        "\"later_until\":null,\"created_at\":{}}}",
                        *id, kNow));
}

TEST_F(ReadyTest, PutOffComesBackOnce) {
  auto id = *storage::insert_ready(s, item("k"), kNow);
  EXPECT_TRUE(storage::set_ready_later(s, id, kNow + 100, kNow + 1));
  EXPECT_TRUE(storage::ready_waiting(s, kNow + 99).empty());
  EXPECT_EQ(storage::ready_waiting(s, kNow + 100).size(), 1u);
  auto due = storage::ready_due_again(s, kNow + 100);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].later_until, kNow + 100);
  EXPECT_EQ(one("SELECT COALESCE(later_until, 'NULL'), updated_at FROM ready_items"), fmt::format("NULL|{}", kNow + 1));
  EXPECT_TRUE(storage::ready_due_again(s, kNow + 200).empty());
  storage::set_ready_state(s, id, ReadyState::Done, kNow);
  EXPECT_FALSE(storage::set_ready_later(s, id, kNow + 5, kNow));
}

TEST_F(ReadyTest, QuotesCardsAndCounts) {
  auto id = *storage::insert_ready(s, item("k"), kNow);
  exec("UPDATE ready_items SET quotes = '[{\"who\":\"Ann\"}]'");
  EXPECT_TRUE(storage::ready_by_key(s, "k")->quotes.empty());
  exec("UPDATE ready_items SET quotes = 'not json'");
  EXPECT_TRUE(storage::ready_by_key(s, "k")->quotes.empty());
  exec("UPDATE ready_items SET quotes = '[[\"Bo\",\"hi\"]]'");
  EXPECT_EQ(storage::ready_by_key(s, "k")->quotes[0].who, "Bo");

  auto a = item("a", "followup");
  a.action = nlohmann::json{{"id", "card1"}, {"kind", "email"}, {"payload", {{"to", nlohmann::json::array()}}}};
  storage::insert_ready(s, a, kNow);
  auto b = item("b", "followup");
  b.action = nlohmann::json{{"id", "card2"}, {"kind", "email"}, {"payload", nlohmann::json::object()}};
  storage::insert_ready(s, b, kNow);
  auto bad_id = *storage::insert_ready(s, item("c"), kNow);
  exec("UPDATE ready_items SET action = '{broken' WHERE id = '" + bad_id + "'");
  auto missing = storage::ready_without_address(s, "Ann Lee");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].second["id"], "card1");
  EXPECT_EQ(storage::ready_actions_for_chat(s, "chat1").size(), 2u);
  EXPECT_TRUE(storage::ready_mirror_action(s, "card1", nlohmann::json{{"id", "card1"}, {"kind", "email"}}, ReadyState::Dismissed,
                                    kNow + 5));
  EXPECT_EQ(storage::ready_by_key(s, "a")->state, ReadyState::Dismissed);
  EXPECT_EQ(storage::ready_dismissals(s, "followup", "ANN LEE", kNow + 5), 1);
  EXPECT_EQ(storage::ready_dismissals(s, "followup", "ann lee", kNow + 6), 0);
  EXPECT_EQ(storage::ready_action_id(s, storage::ready_by_key(s, "b")->id), "card2");
  EXPECT_FALSE(storage::ready_action_id(s, id));
}

TEST_F(ReadyTest, SeenChatMarksOnlyReadyBriefs) {
  storage::insert_ready(s, item("brief:t1", "brief"), kNow);
  storage::insert_ready(s, item("n1"), kNow + 1);
  EXPECT_TRUE(storage::ready_seen_chat(s, "chat1", kNow));
  EXPECT_EQ(storage::ready_by_key(s, "brief:t1")->state, ReadyState::Done);
  EXPECT_EQ(storage::ready_by_key(s, "n1")->state, ReadyState::Ready);
  storage::set_ready_state(s, storage::ready_by_key(s, "n1")->id, ReadyState::Dismissed, kNow);
  EXPECT_EQ(storage::ready_for_chat(s, "chat1")->kind, "nudge");  // newest, even when dismissed
}

TEST_F(ReadyTest, RenameReplacesWholeWordsOnly) {
  exec("INSERT INTO sessions (id, title, kind, source_app, started_at, status) "
       "VALUES ('chat1', 'Ann Lee and Annual plans', 'chat', 'app', 0, 'open')");
  exec("INSERT INTO session_turns (session_id, turn_index, speaker, text, created_at) VALUES "
       "('chat1', 0, 'nimbo', 'Ann Lee is late; Ann knows. Joann too.', 0), "
       "('chat1', 1, 'user', 'Ann Lee said so', 0)");
  storage::insert_ready(s, item("k"), kNow);
  auto chats = storage::ready_rename_contact(s, "Ann Lee", "Anne Lee", kNow + 3);
  EXPECT_EQ(chats, std::vector<std::string>{"chat1"});
  auto it = *storage::ready_by_key(s, "k");
  EXPECT_EQ(it.title, "Nudge Anne Lee");
  EXPECT_EQ(it.why, "Anne Lee promised the Annual report; Anne said Friday.");
  EXPECT_EQ(it.contact, "Anne Lee");
  EXPECT_EQ(one("SELECT title FROM sessions"), "Anne Lee and Annual plans");
  EXPECT_EQ(one("SELECT text FROM session_turns WHERE turn_index = 0"), "Anne Lee is late; Anne knows. Joann too.");
  EXPECT_EQ(one("SELECT text FROM session_turns WHERE turn_index = 1"), "Ann Lee said so");
  EXPECT_TRUE(storage::ready_rename_contact(s, "Nobody", "Someone", kNow).empty());
}

// ---- meeting loops ----

TEST_F(ReadyTest, MeetingOverlapAtTheSlotBoundary) {
  int64_t ten = kNow;
  add("m", "Standup", fmt::format("kind = 'meeting', deadline_ts = {}", ten));
  add("x", "Other", fmt::format("kind = 'meeting', deadline_ts = {}, status = 'snoozed'", ten));
  struct Case {
    int64_t from, to;
    size_t n;
  } cases[] = {{ten + 29 * kMin, ten + 60 * kMin, 1}, {ten + 30 * kMin, ten + 60 * kMin, 0},
               {ten - 60 * kMin, ten, 0}, {ten - 60 * kMin, ten + 1, 1}};
  for (const auto& c : cases) EXPECT_EQ(storage::meetings_overlapping(s, c.from, c.to, "").size(), c.n) << c.from - ten;
  EXPECT_TRUE(storage::meetings_overlapping(s, ten, ten + 1, "m").empty());
}

TEST_F(ReadyTest, BriefsOfGoneMeetingsRetire) {
  add("open", "Call", "kind = 'meeting'");
  add("snz", "Call", "kind = 'meeting', status = 'snoozed'");
  exec("INSERT INTO google_calendar_events (id, calendar_id, title, start_ms, end_ms, updated_ms) "
       "VALUES ('ev1', 'c', 'Sync', 1, 2, 0)");
  for (const char* key : {"brief:open", "brief:snz", "brief:gcal:ev1", "brief:gcal:ev2", "brief:missing"})
    storage::insert_ready(s, item(key, "brief"), kNow);
  EXPECT_EQ(storage::retire_briefs_for_gone_meetings(s, kNow), 3);
  EXPECT_EQ(storage::ready_by_key(s, "brief:open")->state, ReadyState::Ready);
  EXPECT_EQ(storage::ready_by_key(s, "brief:gcal:ev1")->state, ReadyState::Ready);
  EXPECT_EQ(storage::ready_by_key(s, "brief:snz")->state, ReadyState::Done);
}

TEST_F(ReadyTest, NudgesAreReplacedOnce) {
  auto n = item("nudge:1");
  n.action = nlohmann::json{{"id", "card9"}};
  storage::insert_ready(s, n, kNow);
  auto first = storage::redo_nudges_before_channels_once(s, kNow);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].action_id, "card9");
  EXPECT_EQ(one("SELECT state, ref_key FROM ready_items"), "replaced|nudge:1:before-channels");
  EXPECT_TRUE(storage::insert_ready(s, item("nudge:1"), kNow));
  EXPECT_TRUE(storage::redo_nudges_before_channels_once(s, kNow).empty());
  EXPECT_EQ(storage::ready_by_key(s, "nudge:1")->state, ReadyState::Ready);
}

TEST_F(ReadyTest, CallContactRepair) {
  s.set_string_setting("user_name", "Rezi Okafor");
  add("latin", "Call", "origin = 'call', contact = 'Zoë Åström'");
  add("title", "Call", "origin = 'call', contact = 'Анна Ли', source_window_title = 'Call with Bo · x with Ann Lee · Zoom'");
  add("title2", "Call", "origin = 'call', contact = 'Анна Ли'", kNow, "Zoom", "Call with Ann, Bo");
  add("none", "Call", "origin = 'call', contact = 'Борис'", kNow, "Zoom", "NULL");
  vlog::Capture cap;
  auto pairs = storage::repair_call_contact_scripts(s, kNow);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].old_contact, "Анна Ли");
  EXPECT_EQ(pairs[0].new_contact, "Ann Lee");
  EXPECT_EQ(one("SELECT contact FROM tasks WHERE id = 'title'"), "Ann Lee");
  EXPECT_EQ(one("SELECT contact FROM tasks WHERE id = 'latin'"), "Zoë Åström");
  EXPECT_NE(cap.text().find("(loop none)"), std::string::npos);
  EXPECT_NE(cap.text().find("(loop title2)"), std::string::npos);
  EXPECT_EQ(cap.text().find("latin"), std::string::npos);
}

TEST_F(ReadyTest, CallContactFromMeetingLoopsThenCalendar) {
  s.set_string_setting("user_name", "rezi");
  exec("INSERT INTO meeting_notes (id, service, started_at, participants, commitments_scanned_at) "
       "VALUES ('n', 'meet', 1000000000, 'Rezi\nAnn\nBo', 1)");
  add("c", "Call", "origin = 'call', contact = 'Анна'", kNow, "Zoom", "NULL");
  add("m1", "Sync", "kind = 'meeting', contact = 'Ann Lee', deadline_ts = 1000000000");
  add("m2", "Sync", "kind = 'meeting', contact = 'Bo Kim', deadline_ts = 1002700000");
  exec("INSERT INTO google_calendar_events (id, calendar_id, title, start_ms, end_ms, updated_ms, attendees) "
       "VALUES ('e', 'c', 't', 1000000000, 1, 0, 'Rezi <r@x.io>\nann@x.io\nAnn Lee <ann@x.io>')");
  auto pairs = storage::repair_call_contact_scripts(s, kNow);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].new_contact, "Ann Lee");  // two people among the meetings: the calendar decides
}

TEST(MeetingFromCalendar, LoopFields) {
  storage::google::GcalEvent e;
  e.id = "ev";
  e.title = "Sync";
  e.start_ms = kNow;
  e.description = "  agenda ";
  e.attendees = "Ann Lee <a@x.io>\nBo";
  auto t = storage::meeting_task_from_gcal(e);
  EXPECT_EQ(t.id, "gcal:ev");
  EXPECT_EQ(t.source_snippet, "agenda");
  EXPECT_EQ(t.contact, "Ann Lee");
  EXPECT_EQ(t.kind, "meeting");
  EXPECT_EQ(t.deadline_label, storage::time_label(kNow));
  // Without a meeting code the event is never dropped as attended.
  EXPECT_TRUE(storage::unattended_meeting(e, {{"abc", kNow}}));
}

// ---- offers ----

offers::Offer offer(const std::string& id, const std::string& question = "Draft it?") {
  return offers::Offer{id, "draft", "Ann", "answer", "why", question, {{"Yes"}}};
}

TEST_F(ReadyTest, OfferDecisions) {
  storage::log_offer(s, "answer", "k0", std::nullopt, kNow);
  auto none = storage::offer_logged(s, "answer", "k0");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->state, "none");
  EXPECT_FALSE(none->offer);
  EXPECT_EQ(one("SELECT kind, length(id) FROM offer_log"), "|36");
  EXPECT_FALSE(storage::decide_offer(s, one("SELECT id FROM offer_log"), "taken", kNow));

  struct Case {
    const char* decision;
    const char* state;
  } cases[] = {{"taken", "taken"}, {"Taken", "dismissed"}, {"later", "dismissed"}, {"", "dismissed"}};
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "o" + std::to_string(n++);
    storage::log_offer(s, "answer", id, offer(id), kNow);
    EXPECT_TRUE(storage::decide_offer(s, id, c.decision, kNow + n));
    EXPECT_FALSE(storage::decide_offer(s, id, "taken", kNow + 10));
    EXPECT_EQ(one("SELECT state FROM offer_log WHERE id = '" + id + "'"), c.state);
  }
  // Logging a decided moment again puts it back on show under the new id.
  storage::log_offer(s, "answer", "o0", offer("fresh"), kNow + 20);
  EXPECT_EQ(one("SELECT id, state, COALESCE(decided_at, 'NULL') FROM offer_log WHERE key = 'o0'"), "fresh|shown|NULL");
  EXPECT_EQ(storage::offer_logged(s, "answer", "o0")->offer->question, "Draft it?");
  exec("UPDATE offer_log SET offer = NULL WHERE key = 'o1'");
  auto decisions = storage::offer_decisions(s, kNow + 2);
  ASSERT_EQ(decisions.size(), 3u);
  EXPECT_EQ(decisions[0].decided_at, kNow + 4);
  EXPECT_FALSE(decisions[2].question);  // o1: no offer text
}

// ---- upkeep ----

TEST_F(ReadyTest, MisreadLoopRepair) {
  add("web", "Reply", "kind = 'followup'", kNow, "Google Chrome", "Primary - Inbox");
  add("chat", "Reply", "kind = 'followup'", kNow, "Google Chrome", "Ann");
  add("code", "Use code", "source_line = 'code [REDACTED:one_time_code]'", kNow, "Messages", "Bank");
  add("donecode", "Use code", "status = 'done', source_line = '[REDACTED:one_time_code]'");
  vlog::Capture cap;
  {
    auto guard = db_lock::lock(s.db());
    storage::dismiss_misread_loops(guard.conn());
  }
  EXPECT_EQ(one("SELECT status, dismissal_classification FROM tasks WHERE id = 'web'"), "dismissed|genuine_error");
  EXPECT_EQ(status("chat"), "open");
  EXPECT_EQ(one("SELECT dismissal_reasoning FROM tasks WHERE id = 'code'"),
            "The line it stood on was a one-time code, which is acted on in the moment, never tracked.");
  EXPECT_EQ(status("donecode"), "done");
  EXPECT_NE(cap.text().find("[migrate] closed 2 loop(s)"), std::string::npos);
}

TEST_F(ReadyTest, CancelledMeetingsAndManifestLines) {
  add("open", "Sync", "kind = 'meeting'");
  add("snz", "Sync", "kind = 'meeting', status = 'snoozed'");
  EXPECT_EQ(storage::close_cancelled_meetings(s, {"snz", "open", "nothing"}), std::vector<std::string>{"open"});
  EXPECT_EQ(one("SELECT dismissal_reasoning FROM tasks WHERE id = 'open'"), "No longer on your Google Calendar.");
  EXPECT_EQ(status("snz"), "snoozed");

  add("p1", std::string(120, 'x'), "person_id = 'P'", kNow - 1);
  add("p2", "Send the deck", "person_id = 'P'", kNow);
  add("c1", "Call Bo", "contact = 'bo'");
  add("c2", "Call Bo again", "contact = 'Bo', person_id = 'P'", kNow - 5);
  auto guard = db_lock::lock(s.db());
  auto lines = storage::task_rows_for_person(guard.conn(), "P");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0], "Send the deck (open)");
  EXPECT_EQ((*lines)[1], std::string(80, 'x') + "\u2026 (open)");
  auto contact = storage::task_rows_for_contact_name(guard.conn(), "BO", "P");
  ASSERT_TRUE(contact);
  EXPECT_EQ(*contact, std::vector<std::string>{"Call Bo (open)"});
}

}  // namespace
}  // namespace tasks2_test
