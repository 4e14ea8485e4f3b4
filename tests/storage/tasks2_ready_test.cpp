// Ready items, meeting loops and their repairs, offers, and the upkeep of
// the loop table for other stores.
#include "core/log.h"
#include "storage/placeholders_loops2.h"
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
    auto id = s.insert_ready(item("k"), kNow);
    ASSERT_TRUE(id);
    ASSERT_TRUE(s.set_ready_state(*id, state, kNow));
    EXPECT_FALSE(s.insert_ready(item("k"), kNow + 1));
    EXPECT_EQ(one("SELECT COUNT(*), created_at FROM ready_items"), fmt::format("1|{}", kNow));
  }
  auto id = s.insert_ready(item("k2"), kNow);
  s.mark_ready_skipped("nudge", "k2", kNow);
  EXPECT_EQ(s.ready_by_key("k2")->state, ReadyState::Ready);
  s.mark_ready_skipped("nudge", "k3", kNow);
  EXPECT_TRUE(s.ready_exists("k3"));
  for (const auto& it : s.ready_waiting(kNow)) EXPECT_NE(it.state, ReadyState::Skipped);
  EXPECT_EQ(s.ready_waiting(kNow).size(), 1u);
  EXPECT_EQ(storage::ready_item_json(*s.ready_by_key("k2")),
            fmt::format("{{\"id\":\"{}\",\"kind\":\"nudge\",\"title\":\"Nudge Ann Lee\",\"why\":\"Ann Lee promised the "
                        "Annual report; Ann said Friday.\",\"source\":\"meet\",\"contact\":\"Ann Lee\",\"chat_id\":"
                        "\"chat1\",\"quotes\":[{{\"who\":\"Ann\",\"text\":\"I'll send it\"}}],\"state\":\"ready\","
                        "\"later_until\":null,\"created_at\":{}}}",
                        *id, kNow));
}

TEST_F(ReadyTest, PutOffComesBackOnce) {
  auto id = *s.insert_ready(item("k"), kNow);
  EXPECT_TRUE(s.set_ready_later(id, kNow + 100, kNow + 1));
  EXPECT_TRUE(s.ready_waiting(kNow + 99).empty());
  EXPECT_EQ(s.ready_waiting(kNow + 100).size(), 1u);
  auto due = s.ready_due_again(kNow + 100);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].later_until, kNow + 100);
  EXPECT_EQ(one("SELECT COALESCE(later_until, 'NULL'), updated_at FROM ready_items"), fmt::format("NULL|{}", kNow + 1));
  EXPECT_TRUE(s.ready_due_again(kNow + 200).empty());
  s.set_ready_state(id, ReadyState::Done, kNow);
  EXPECT_FALSE(s.set_ready_later(id, kNow + 5, kNow));
}

TEST_F(ReadyTest, QuotesCardsAndCounts) {
  auto id = *s.insert_ready(item("k"), kNow);
  exec("UPDATE ready_items SET quotes = '[{\"who\":\"Ann\"}]'");
  EXPECT_TRUE(s.ready_by_key("k")->quotes.empty());
  exec("UPDATE ready_items SET quotes = 'not json'");
  EXPECT_TRUE(s.ready_by_key("k")->quotes.empty());
  exec("UPDATE ready_items SET quotes = '[[\"Bo\",\"hi\"]]'");
  EXPECT_EQ(s.ready_by_key("k")->quotes[0].who, "Bo");

  auto a = item("a", "followup");
  a.action = nlohmann::json{{"id", "card1"}, {"kind", "email"}, {"payload", {{"to", nlohmann::json::array()}}}};
  s.insert_ready(a, kNow);
  auto b = item("b", "followup");
  b.action = nlohmann::json{{"id", "card2"}, {"kind", "email"}, {"payload", nlohmann::json::object()}};
  s.insert_ready(b, kNow);
  auto bad_id = *s.insert_ready(item("c"), kNow);
  exec("UPDATE ready_items SET action = '{broken' WHERE id = '" + bad_id + "'");
  auto missing = s.ready_without_address("Ann Lee");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].second["id"], "card1");
  EXPECT_EQ(s.ready_actions_for_chat("chat1").size(), 2u);
  EXPECT_TRUE(s.ready_mirror_action("card1", nlohmann::json{{"id", "card1"}, {"kind", "email"}}, ReadyState::Dismissed,
                                    kNow + 5));
  EXPECT_EQ(s.ready_by_key("a")->state, ReadyState::Dismissed);
  EXPECT_EQ(s.ready_dismissals("followup", "ANN LEE", kNow + 5), 1);
  EXPECT_EQ(s.ready_dismissals("followup", "ann lee", kNow + 6), 0);
  EXPECT_EQ(s.ready_action_id(s.ready_by_key("b")->id), "card2");
  EXPECT_FALSE(s.ready_action_id(id));
}

TEST_F(ReadyTest, SeenChatMarksOnlyReadyBriefs) {
  s.insert_ready(item("brief:t1", "brief"), kNow);
  s.insert_ready(item("n1"), kNow + 1);
  EXPECT_TRUE(s.ready_seen_chat("chat1", kNow));
  EXPECT_EQ(s.ready_by_key("brief:t1")->state, ReadyState::Done);
  EXPECT_EQ(s.ready_by_key("n1")->state, ReadyState::Ready);
  s.set_ready_state(s.ready_by_key("n1")->id, ReadyState::Dismissed, kNow);
  EXPECT_EQ(s.ready_for_chat("chat1")->kind, "nudge");  // newest, even when dismissed
}

TEST_F(ReadyTest, RenameReplacesWholeWordsOnly) {
  exec("INSERT INTO sessions (id, title, kind, source_app, started_at, status) "
       "VALUES ('chat1', 'Ann Lee and Annual plans', 'chat', 'app', 0, 'open')");
  exec("INSERT INTO session_turns (session_id, turn_index, speaker, text, created_at) VALUES "
       "('chat1', 0, 'nimbo', 'Ann Lee is late; Ann knows. Joann too.', 0), "
       "('chat1', 1, 'user', 'Ann Lee said so', 0)");
  s.insert_ready(item("k"), kNow);
  auto chats = s.ready_rename_contact("Ann Lee", "Anne Lee", kNow + 3);
  EXPECT_EQ(chats, std::vector<std::string>{"chat1"});
  auto it = *s.ready_by_key("k");
  EXPECT_EQ(it.title, "Nudge Anne Lee");
  EXPECT_EQ(it.why, "Anne Lee promised the Annual report; Anne said Friday.");
  EXPECT_EQ(it.contact, "Anne Lee");
  EXPECT_EQ(one("SELECT title FROM sessions"), "Anne Lee and Annual plans");
  EXPECT_EQ(one("SELECT text FROM session_turns WHERE turn_index = 0"), "Anne Lee is late; Anne knows. Joann too.");
  EXPECT_EQ(one("SELECT text FROM session_turns WHERE turn_index = 1"), "Ann Lee said so");
  EXPECT_TRUE(s.ready_rename_contact("Nobody", "Someone", kNow).empty());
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
  for (const auto& c : cases) EXPECT_EQ(s.meetings_overlapping(c.from, c.to, "").size(), c.n) << c.from - ten;
  EXPECT_TRUE(s.meetings_overlapping(ten, ten + 1, "m").empty());
}

TEST_F(ReadyTest, BriefsOfGoneMeetingsRetire) {
  add("open", "Call", "kind = 'meeting'");
  add("snz", "Call", "kind = 'meeting', status = 'snoozed'");
  exec("INSERT INTO google_calendar_events (id, calendar_id, title, start_ms, end_ms, updated_ms) "
       "VALUES ('ev1', 'c', 'Sync', 1, 2, 0)");
  for (const char* key : {"brief:open", "brief:snz", "brief:gcal:ev1", "brief:gcal:ev2", "brief:missing"})
    s.insert_ready(item(key, "brief"), kNow);
  EXPECT_EQ(s.retire_briefs_for_gone_meetings(kNow), 3);
  EXPECT_EQ(s.ready_by_key("brief:open")->state, ReadyState::Ready);
  EXPECT_EQ(s.ready_by_key("brief:gcal:ev1")->state, ReadyState::Ready);
  EXPECT_EQ(s.ready_by_key("brief:snz")->state, ReadyState::Done);
}

TEST_F(ReadyTest, NudgesAreReplacedOnce) {
  auto n = item("nudge:1");
  n.action = nlohmann::json{{"id", "card9"}};
  s.insert_ready(n, kNow);
  auto first = s.redo_nudges_before_channels_once(kNow);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].action_id, "card9");
  EXPECT_EQ(one("SELECT state, ref_key FROM ready_items"), "replaced|nudge:1:before-channels");
  EXPECT_TRUE(s.insert_ready(item("nudge:1"), kNow));
  EXPECT_TRUE(s.redo_nudges_before_channels_once(kNow).empty());
  EXPECT_EQ(s.ready_by_key("nudge:1")->state, ReadyState::Ready);
}

TEST_F(ReadyTest, CallContactRepair) {
  s.set_string_setting("user_name", "Rezi Okafor");
  add("latin", "Call", "origin = 'call', contact = 'Zoë Åström'");
  add("title", "Call", "origin = 'call', contact = 'Анна Ли', source_window_title = 'Call with Bo · x with Ann Lee · Zoom'");
  add("title2", "Call", "origin = 'call', contact = 'Анна Ли'", kNow, "Zoom", "Call with Ann, Bo");
  add("none", "Call", "origin = 'call', contact = 'Борис'", kNow, "Zoom", "NULL");
  vlog::Capture cap;
  auto pairs = s.repair_call_contact_scripts(kNow);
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
  auto pairs = s.repair_call_contact_scripts(kNow);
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
  return offers::Offer{id, "draft", "Ann", "answer", "why", question, {{nlohmann::ordered_json{{"label", "Yes"}}}}};
}

TEST_F(ReadyTest, OfferDecisions) {
  s.log_offer("answer", "k0", std::nullopt, kNow);
  auto none = s.offer_logged("answer", "k0");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->state, "none");
  EXPECT_FALSE(none->offer);
  EXPECT_EQ(one("SELECT kind, length(id) FROM offer_log"), "|36");
  EXPECT_FALSE(s.decide_offer(one("SELECT id FROM offer_log"), "taken", kNow));

  struct Case {
    const char* decision;
    const char* state;
  } cases[] = {{"taken", "taken"}, {"Taken", "dismissed"}, {"later", "dismissed"}, {"", "dismissed"}};
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "o" + std::to_string(n++);
    s.log_offer("answer", id, offer(id), kNow);
    EXPECT_TRUE(s.decide_offer(id, c.decision, kNow + n));
    EXPECT_FALSE(s.decide_offer(id, "taken", kNow + 10));
    EXPECT_EQ(one("SELECT state FROM offer_log WHERE id = '" + id + "'"), c.state);
  }
  // Logging a decided moment again puts it back on show under the new id.
  s.log_offer("answer", "o0", offer("fresh"), kNow + 20);
  EXPECT_EQ(one("SELECT id, state, COALESCE(decided_at, 'NULL') FROM offer_log WHERE key = 'o0'"), "fresh|shown|NULL");
  EXPECT_EQ(s.offer_logged("answer", "o0")->offer->question, "Draft it?");
  exec("UPDATE offer_log SET offer = NULL WHERE key = 'o1'");
  auto decisions = s.offer_decisions(kNow + 2);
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
    storage::Storage::dismiss_misread_loops(guard.conn());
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
  EXPECT_EQ(s.close_cancelled_meetings({"snz", "open", "nothing"}), std::vector<std::string>{"open"});
  EXPECT_EQ(one("SELECT dismissal_reasoning FROM tasks WHERE id = 'open'"), "No longer on your Google Calendar.");
  EXPECT_EQ(status("snz"), "snoozed");

  add("p1", std::string(120, 'x'), "person_id = 'P'", kNow - 1);
  add("p2", "Send the deck", "person_id = 'P'", kNow);
  add("c1", "Call Bo", "contact = 'bo'");
  add("c2", "Call Bo again", "contact = 'Bo', person_id = 'P'", kNow - 5);
  auto guard = db_lock::lock(s.db());
  auto lines = storage::Storage::task_rows_for_person(guard.conn(), "P");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0], "Send the deck (open)");
  EXPECT_EQ((*lines)[1], std::string(80, 'x') + "\u2026 (open)");
  auto contact = storage::Storage::task_rows_for_contact_name(guard.conn(), "BO", "P");
  ASSERT_TRUE(contact);
  EXPECT_EQ(*contact, std::vector<std::string>{"Call Bo (open)"});
}

}  // namespace
}  // namespace tasks2_test
