// The one-time repairs on a live database: each seeded with the rows its
// edge cases name, then run again (the marker makes the second run a no-op).
#include <gtest/gtest.h>

#include <algorithm>

#include "core/clock.h"
#include "core/log.h"
#include "storage/repairs/repairs.h"
#include "storage/storage.h"
#include "storage_fixture.h"

namespace {

using namespace storage_test;

constexpr int64_t kNow = 1'700'000'000'000;

class RepairsOnceTest : public ::testing::Test {
 protected:
  void SetUp() override { vclock::install(&clock); }
  void TearDown() override { vclock::install(nullptr); }

  void exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(s.db().raw_conn(), sql.c_str(), nullptr, nullptr, &err);
    std::string m = err ? err : "";
    sqlite3_free(err);
    ASSERT_EQ(rc, SQLITE_OK) << m << " in " << sql;
  }
  std::vector<std::string> rows(const std::string& sql) { return raw.rows(sql); }
  std::string one(const std::string& sql) { return raw.one(sql); }

  // A loop with the columns the repairs read.
  void loop(const std::string& id, const std::string& kind, const std::string& status, const std::string& app,
            const std::string& cols = "", const std::string& vals = "") {
    exec(fmt::format("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, "
                     "updated_at, kind, status{}) VALUES ('{}', 'd', '{}', 's', 'high', 1, 1, '{}', '{}'{})",
                     cols, id, app, kind, status, vals));
  }
  void event(int64_t id, const std::string& app, const std::string& type, const std::string& content) {
    exec(fmt::format("INSERT INTO events (id, ts_utc, app_name, source_type, content, content_hash, char_count) "
                     "VALUES ({}, 1, '{}', '{}', '{}', 'h{}', 1)",
                     id, app, type, content, id));
  }
  void conversation(const std::string& id, const std::string& app, const std::string& title, const std::string& url,
                    int group = 0) {
    exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, url, message_count, created_at, "
                     "updated_at, last_message_at, is_group) VALUES ('{}', '{}', 'k{}', '{}', {}, 1, 1, 1, 1, {})",
                     id, app, id, title, url.empty() ? "NULL" : "'" + url + "'", group));
  }
  void message(const std::string& conv, const std::string& sender, const std::string& text, int64_t ts,
               std::optional<int64_t> event = std::nullopt) {
    exec(fmt::format("INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc, "
                     "source_event_id) VALUES ('{}', '{}', 'incoming', '{}', '{}', {}, {})",
                     conv, sender, text, conv + text + std::to_string(ts), ts,
                     event ? std::to_string(*event) : "NULL"));
  }
  std::string status(const std::string& id) { return one("SELECT status FROM tasks WHERE id = '" + id + "'"); }

  vclock::ManualClock clock{kNow};
  TempDir dir;
  storage::Storage s = storage::Storage::open_at(dir / "vellory.db", test_key());
  RawDb raw{dir / "vellory.db"};
};

TEST_F(RepairsOnceTest, RetiredMeetingsReopenUnlessBookedWithinAnHour) {
  const int64_t ten = kNow + 86'400'000;  // tomorrow, "10:00"
  loop("retired", "meeting", "stale", "Calendar", ", contact, deadline_ts", fmt::format(", 'Weekly sync', {}", ten));
  loop("booked", "meeting", "open", "Calendar", ", contact, deadline_ts", fmt::format(", 'weekly sync', {}", ten + 2'700'000));
  // Two retired copies of one meeting: the newer opens, the older stays.
  loop("old_copy", "meeting", "stale", "Calendar", ", contact, deadline_ts", fmt::format(", 'Review', {}", ten));
  loop("new_copy", "meeting", "stale", "Calendar", ", contact, deadline_ts", fmt::format(", 'Review', {}", ten));
  exec("UPDATE tasks SET created_at = 9 WHERE id = 'new_copy'");
  loop("past", "meeting", "stale", "Calendar", ", contact, deadline_ts", fmt::format(", 'Gone', {}", kNow - 1));
  EXPECT_EQ(storage::reopen_wrongly_retired_meetings_once(s, kNow), 1);
  EXPECT_EQ(status("retired"), "stale");
  EXPECT_EQ(status("new_copy"), "open");
  EXPECT_EQ(status("old_copy"), "stale");
  EXPECT_EQ(status("past"), "stale");
  exec("UPDATE tasks SET status = 'stale' WHERE id = 'new_copy'");
  EXPECT_EQ(storage::reopen_wrongly_retired_meetings_once(s, kNow), 0);
  EXPECT_EQ(status("new_copy"), "stale");
}

TEST_F(RepairsOnceTest, BookedMeetingAnHourAndAMinuteAwayDoesNotCount) {
  const int64_t ten = kNow + 86'400'000;
  loop("retired", "meeting", "stale", "Calendar", ", contact, deadline_ts", fmt::format(", 'Weekly sync', {}", ten));
  loop("booked", "meeting", "open", "Calendar", ", contact, deadline_ts", fmt::format(", 'weekly sync', {}", ten + 3'660'000));
  EXPECT_EQ(storage::reopen_wrongly_retired_meetings_once(s, kNow), 1);
  EXPECT_EQ(status("retired"), "open");
}

TEST_F(RepairsOnceTest, BannerCopiesOfGroupLines) {
  const int64_t t = kNow;
  conversation("group", "WhatsApp", "Family", "", 1);
  conversation("ana", "WhatsApp", "Ana", "");
  message("group", "Ana", "dinner at eight tonight everyone", t);
  message("group", "Ana", "bring the cake please tonight", t);
  message("group", "Ana", "a line from an ordinary read", t);
  event(1, "WhatsApp", "notification", "banner");
  event(2, "WhatsApp", "notification", "banner 2");
  event(3, "WhatsApp", "ax", "read");
  message("ana", "Ana", "dinner at eight tonight everyone", t + 900'000, 1);     // 15 minutes: a copy
  message("ana", "Ana", "bring the cake please tonight", t + 900'001, 2);        // a millisecond more: not
  message("ana", "Ana", "a line from an ordinary read", t, 3);                   // not from a banner
  loop("from_banner", "reply", "open", "WhatsApp", ", source_event_id", ", 1");
  loop("situation", "task", "open", "WhatsApp", ", origin, source_line", ", 'situation', 'S1: \"dinner at eight tonight\"'");
  loop("short", "task", "open", "WhatsApp", ", origin, source_line", ", 'situation', 'dinner at eigh'");  // 13 chars
  exec("INSERT INTO ready_items (id, kind, ref_key, title, why, source, created_at, updated_at) VALUES "
       "('r1', 'reply', 'reply:from_banner', 't', 'w', 's', 1, 1)");
  auto [messages, loops] = storage::forget_banner_copies_of_group_lines_once(s, kNow);
  EXPECT_EQ(messages, 1);
  std::sort(loops.begin(), loops.end());
  EXPECT_EQ(loops, (std::vector<std::string>{"from_banner", "situation"}));
  EXPECT_EQ(rows("SELECT text FROM messages WHERE conversation_id = 'ana' ORDER BY ts_utc"),
            (std::vector<std::string>{"a line from an ordinary read", "bring the cake please tonight"}));
  EXPECT_EQ(status("from_banner"), "dismissed");
  EXPECT_EQ(status("situation"), "dismissed");
  EXPECT_EQ(status("short"), "open");
  EXPECT_EQ(one("SELECT state FROM ready_items"), "dismissed");
  // Once done, nothing more.
  message("ana", "Ana", "dinner at eight tonight everyone", t + 1, 1);
  EXPECT_EQ(storage::forget_banner_copies_of_group_lines_once(s, kNow),
            std::make_pair(int64_t{0}, std::vector<std::string>{}));
  EXPECT_EQ(one("SELECT count(*) FROM messages WHERE conversation_id = 'ana'"), "3");
}

TEST_F(RepairsOnceTest, CallLoopsNamedOnlyAfterOneOnOneCalls) {
  const int64_t created = kNow;
  exec(fmt::format("INSERT INTO meeting_notes (id, service, started_at, ended_at, participants) VALUES "
                   "('n1', 'Zoom', 1, {}, 'Ada Lovelace\nGrace Hopper\n'), "
                   "('n2', 'Meet', 1, {}, 'Ada\nGrace\nAlan')",
                   created - 60'000, created - 60'000));
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('pg', 'Grace Hopper', 1)");
  loop("one", "call_back", "open", "Zoom", ", origin", ", 'call'");
  loop("three", "call_back", "open", "Meet", ", origin, contact", ", 'call', ' '");
  exec(fmt::format("UPDATE tasks SET created_at = {}", created));
  exec("INSERT INTO checkins (task_id, is_event, state, judged_at) VALUES ('one', 0, 'waiting', 1)");
  EXPECT_EQ(storage::name_call_loops_once(s, std::string_view("Ada")), 1);
  EXPECT_EQ(one("SELECT contact, kind, person_id FROM tasks WHERE id = 'one'"), "Grace Hopper|call_back|pg");
  EXPECT_EQ(one("SELECT contact FROM tasks WHERE id = 'three'"), " ");
  EXPECT_EQ(one("SELECT count(*) FROM checkins"), "0");
  exec("UPDATE tasks SET contact = NULL WHERE id = 'one'");
  EXPECT_EQ(storage::name_call_loops_once(s, std::string_view("Ada")), 0);
  EXPECT_EQ(one("SELECT contact FROM tasks WHERE id = 'one'"), "NULL");
}

TEST_F(RepairsOnceTest, RostersMergeOnePersonsForms) {
  exec("INSERT INTO meeting_notes (id, service, started_at, participants) VALUES "
       "('dup', 'Zoom', 1, 'ANA\nana\nBo'), ('same', 'Zoom', 1, '  Ana\nBo  '), ('full', 'Zoom', 1, 'Ana\nAna Lopez')");
  auto changed = storage::fix_meeting_rosters_once(s);
  EXPECT_EQ(changed, (std::vector<std::pair<std::string, std::string>>{{"dup", "ANA\nBo"}, {"full", "Ana Lopez"}}));
  EXPECT_EQ(one("SELECT participants FROM meeting_notes WHERE id = 'same'"), "  Ana\nBo  ");
  exec("UPDATE meeting_notes SET participants = 'x\nX' WHERE id = 'same'");
  EXPECT_TRUE(storage::fix_meeting_rosters_once(s).empty());
}

TEST_F(RepairsOnceTest, OneUnreadableRowLeavesTheRosterAndCallRepairsUndone) {
  exec("INSERT INTO meeting_notes (id, service, started_at, participants) VALUES "
       "('dup', 'Zoom', 1, 'ANA\nana'), ('blob', 'Zoom', 2, X'416E61')");
  EXPECT_TRUE(storage::fix_meeting_rosters_once(s).empty());
  EXPECT_EQ(one("SELECT participants FROM meeting_notes WHERE id = 'dup'"), "ANA\nana");

  exec(fmt::format("INSERT INTO meeting_notes (id, service, started_at, ended_at, participants) VALUES "
                   "('n1', 'Zoom', 1, {}, 'Ada\nGrace')",
                   kNow - 60'000));
  loop("one", "call_back", "open", "Zoom", ", origin", ", 'call'");
  loop("odd", "call_back", "open", "Zoom", ", origin", ", 'call'");
  exec(fmt::format("UPDATE tasks SET created_at = {}", kNow));
  exec("UPDATE tasks SET created_at = 'yesterday' WHERE id = 'odd'");
  EXPECT_EQ(storage::name_call_loops_once(s, std::string_view("Ada")), 0);
  EXPECT_EQ(one("SELECT contact FROM tasks WHERE id = 'one'"), "NULL");
}

TEST_F(RepairsOnceTest, PageTitledReplyLoops) {
  loop("page", "reply", "open", "Google Chrome", ", contact", ", 'Pricing - Acme'");
  loop("person", "reply", "open", "Google Chrome", ", contact", ", 'Ana Lopez'");
  loop("chat", "followup", "open", "Slack", ", contact", ", 'Pricing - Acme'");
  EXPECT_EQ(storage::dismiss_page_titled_reply_loops_once(s, kNow), 1);
  EXPECT_EQ(status("page"), "dismissed");
  EXPECT_EQ(status("person"), "open");
  EXPECT_EQ(status("chat"), "open");
  loop("page2", "reply", "open", "Safari", ", contact", ", 'Docs - Acme'");
  EXPECT_EQ(storage::dismiss_page_titled_reply_loops_once(s, kNow), 0);
  EXPECT_EQ(status("page2"), "open");
}

TEST_F(RepairsOnceTest, LabelAndAssistantChats) {
  conversation("gpt", "Safari", "Trip ideas", "https://chatgpt.com/c/1");
  conversation("label", "Google Chrome", "New message", "");
  conversation("real", "Google Chrome", "Ana Lopez", "");
  event(1, "Safari", "ax", "x");
  message("gpt", "ChatGPT", "here are ideas", 1, 1);
  message("label", "Ana", "hello", 1);
  message("real", "Ana", "hello", 1);
  loop("from_gpt", "task", "open", "Safari", ", source_event_id", ", 1");
  loop("labelled", "reply", "snoozed", "Safari", ", contact", ", 'Message'");
  auto [convs, loops] = storage::forget_label_and_assistant_chats_once(s, kNow);
  EXPECT_EQ(convs, 2);
  EXPECT_EQ(loops, 2);
  EXPECT_EQ(rows("SELECT id FROM conversations"), (std::vector<std::string>{"real"}));
  EXPECT_EQ(one("SELECT count(*) FROM messages"), "1");
  EXPECT_EQ(status("labelled"), "dismissed");
  conversation("label2", "Google Chrome", "New message", "");
  EXPECT_EQ(storage::forget_label_and_assistant_chats_once(s, kNow), std::make_pair(int64_t{0}, int64_t{0}));
  EXPECT_EQ(one("SELECT count(*) FROM conversations"), "2");
}

TEST_F(RepairsOnceTest, OwnAppReadsAndXChats) {
  conversation("own", "Quillet", "Nimbo", "");
  conversation("bot", "Safari", "Grok", "https://x.com/i/chat/bots/grok");
  conversation("xdm", "Safari", "Ana", "https://x.com/messages/123");
  conversation("other", "Slack", "Bo", "");
  event(1, "Quillet", "ax", "x");
  event(2, "Safari", "ax", "URL: https://x.com/messages/123\nhi");
  message("own", "Nimbo", "Remember to send the quarterly deck to Ana", 1);
  message("bot", "Grok", "bot says hi", 1);
  message("xdm", "Ana", "are we on for friday", 1);
  message("other", "Bo", "hey", 1);
  loop("from_own", "task", "open", "Quillet", ", source_event_id", ", 1");
  loop("quoted", "task", "open", "Quillet", ", origin, source_line", ", 'situation', '\"send the quarterly deck\"'");
  loop("from_x", "reply", "open", "Safari", ", source_event_id", ", 2");
  loop("to_ana", "followup", "open", "Slack", ", contact", ", 'Ana'");
  loop("to_bo", "followup", "open", "Slack", ", contact", ", 'Bo'");

  auto [convs, own_loops] = storage::forget_own_app_reads_once(s, kNow);
  EXPECT_EQ(convs, 2);
  EXPECT_EQ(own_loops, 2);
  EXPECT_EQ(status("from_own"), "dismissed");
  EXPECT_EQ(status("quoted"), "dismissed");
  EXPECT_EQ(rows("SELECT id FROM conversations ORDER BY id"), (std::vector<std::string>{"other", "xdm"}));

  auto [msgs, x_loops] = storage::reread_x_chats_once(s, kNow);
  EXPECT_EQ(msgs, 1);
  EXPECT_EQ(x_loops, 2);
  EXPECT_EQ(status("from_x"), "dismissed");
  EXPECT_EQ(status("to_ana"), "dismissed");
  EXPECT_EQ(status("to_bo"), "open");
  EXPECT_EQ(one("SELECT message_count, last_extraction_ts FROM conversations WHERE id = 'xdm'"), "0|0");

  message("xdm", "Ana", "again", 2);
  EXPECT_EQ(storage::reread_x_chats_once(s, kNow), std::make_pair(int64_t{0}, int64_t{0}));
  EXPECT_EQ(storage::forget_own_app_reads_once(s, kNow), std::make_pair(int64_t{0}, int64_t{0}));
  EXPECT_EQ(one("SELECT count(*) FROM messages WHERE conversation_id = 'xdm'"), "1");
}

}  // namespace
