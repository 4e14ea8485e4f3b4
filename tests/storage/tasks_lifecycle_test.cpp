// The loop table's reads and the changes of a loop's life.
#include <algorithm>

#include "storage/loops/loops.h"
#include "storage/schema/schema.h"
#include "tasks_fixture.h"

namespace {

using namespace tasks_test;

std::vector<std::string> ids(const std::vector<storage::Task>& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t.id);
  return out;
}

TEST(TasksSchemaTest, EighteenColumnTableGainsEveryLaterColumn) {
  TempDir dir;
  RawDb db(dir / "vellory.db");
  db.exec(R"(CREATE TABLE tasks (id TEXT PRIMARY KEY, description TEXT NOT NULL, source_event_id INTEGER,
    source_session_id TEXT, source_app_name TEXT NOT NULL, source_window_title TEXT, source_snippet TEXT NOT NULL,
    deadline_ts INTEGER, deadline_label TEXT, status TEXT NOT NULL DEFAULT 'open', confidence TEXT NOT NULL,
    reasoning TEXT, created_at INTEGER NOT NULL, snoozed_until INTEGER, last_reminded_at INTEGER,
    reminder_count INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL, extra_old INTEGER);
    INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, updated_at)
    VALUES ('t1', 'Send the deck', 'Slack', 's', 'high', 1, 1);)");
  // The oldest form had no also_needs_reply; a later form put it in the CREATE.
  storage::init_schema(db.get());
  TempDir fresh_dir;
  RawDb fresh(fresh_dir / "vellory.db");
  storage::init_schema(fresh.get());
  auto cols = [](const RawDb& d) {
    auto v = d.rows("SELECT name FROM pragma_table_info('tasks') WHERE name != 'extra_old'");
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(cols(db), cols(fresh));
  EXPECT_EQ(cols(fresh).size(), 34u);
  EXPECT_EQ(db.one("SELECT kind, also_needs_reply, is_dev, person_id FROM tasks WHERE id = 't1'"), "task|0|NULL|NULL");
  for (const char* index : {"idx_tasks_status", "idx_tasks_deadline", "idx_tasks_person", "idx_tasks_closed"})
    EXPECT_EQ(db.one(fmt::format("SELECT count(*) FROM sqlite_master WHERE name = '{}'", index)), "1") << index;
}

using TasksTest = LoopStoreTest;

TEST_F(TasksTest, ListOrdersByDeadlineThenNewestAndHidesClosedOnes) {
  add("d9", "nine", "deadline_ts = 9");
  add("n100", "old", "", 100);
  add("d5", "five", "deadline_ts = 5");
  add("n200", "new", "", 200);
  add("done", "finished", "status = 'done'", 50);
  add("dis", "dismissed", "status = 'dismissed'");
  add("stale", "stale", "status = 'stale', deadline_ts = 1");
  EXPECT_EQ(ids(storage::list_tasks(s)), (std::vector<std::string>{"d5", "d9", "n200", "n100", "done"}));
}

TEST_F(TasksTest, RowMappingIsStrictForColumnsAndLenientForFlags) {
  add("a", "a", "is_dev = NULL, also_needs_reply = 'yes'");
  add("b", "b", "is_dev = 0, also_needs_reply = 2");
  auto a = storage::get_task(s, "a");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->is_dev.has_value());
  EXPECT_FALSE(a->also_needs_reply);
  auto b = storage::get_task(s, "b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->is_dev, std::optional<bool>(false));
  EXPECT_TRUE(b->also_needs_reply);
  EXPECT_FALSE(storage::get_task(s, "missing"));
  // A text where an integer belongs makes the row unreadable.
  add("c", "c", "created_at = 'soon'");
  EXPECT_FALSE(storage::get_task(s, "c"));
  EXPECT_EQ(ids(storage::list_tasks(s)).size(), 2u);
}

TEST_F(TasksTest, ThreadAndPersonReadsReturnOnlyLiveLoopsOfTheKey) {
  add("contact", "a", "contact = 'Rezi'", 1, "Mail", "Inbox");
  add("title", "b", "", 2, "WhatsApp", "Rezi");
  add("untitled", "c", "", 3, "Slack", "NULL");
  add("general", "d", "", 4, "Slack", "General");
  add("closed", "e", "status = 'done'", 5, "Slack", "Rezi");
  add("snoozed", "f", "status = 'snoozed', person_id = 'p1'", 6);
  add("p-done", "g", "status = 'done', person_id = 'p1'", 7);
  EXPECT_EQ(ids(storage::open_tasks_for_thread(s, "Slack", "Rezi")),
            (std::vector<std::string>{"contact", "title", "untitled", "snoozed"}));
  EXPECT_EQ(ids(storage::open_tasks_for_person(s, "p1")), (std::vector<std::string>{"snoozed"}));
}

TEST_F(TasksTest, OpeningUsesTheGivenTimeLinksTheThreadPersonAndLogsIt) {
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('p-ann', 'Ann Lee', 1)");
  storage::NewTask n{"Send Ann the deck", std::nullopt, std::nullopt, "Slack", "Ann Lee", "I'll send the deck",
                     std::nullopt, std::nullopt, "high", std::nullopt, "send the deck", std::nullopt};
  auto t = storage::insert_task_at(s, n);
  EXPECT_EQ(t.id.size(), 36u);
  EXPECT_EQ(t.created_at, kNow);
  EXPECT_EQ(t.status, "open");
  EXPECT_EQ(t.kind, "task");
  EXPECT_EQ(t.reminder_count, 0);
  EXPECT_FALSE(t.also_needs_reply);
  EXPECT_EQ(one("SELECT created_at, updated_at, person_id FROM tasks WHERE id = '" + t.id + "'"),
            fmt::format("{}|{}|p-ann", kNow, kNow));
  EXPECT_EQ(one("SELECT kind, person_id, detail FROM world_events WHERE commitment_id = '" + t.id + "'"),
            "commitment_opened|p-ann|Send Ann the deck");

  n.at = 5000;
  n.source_window_title = std::nullopt;
  auto u = storage::insert_task_at(s, n);
  EXPECT_EQ(one("SELECT created_at, updated_at, person_id FROM tasks WHERE id = '" + u.id + "'"), "5000|5000|NULL");
}

TEST_F(TasksTest, OpeningThatCannotLogStillOpensTheLoop) {
  exec("CREATE TRIGGER no_log BEFORE INSERT ON world_events BEGIN SELECT RAISE(ABORT, 'log refused'); END");
  storage::NewTask n{"Send the deck", std::nullopt, std::nullopt, "Slack", std::nullopt, "s",
                     std::nullopt, std::nullopt, "high", std::nullopt, std::nullopt, std::nullopt};
  auto t = storage::insert_task_at(s, n);
  EXPECT_EQ(one("SELECT description, status FROM tasks WHERE id = '" + t.id + "'"), "Send the deck|open");
  EXPECT_TRUE(storage::upsert_reply_item(s, "Slack", "Ann", "Ann", "Can you send it?", std::nullopt, kNow,
                                         std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(one("SELECT count(*) FROM tasks WHERE description = 'Reply to Ann'"), "1");
  EXPECT_EQ(one("SELECT count(*) FROM world_events"), "0");
}

TEST_F(TasksTest, StatusChangesKeepAutoCloseMarksAndWriteOtherTextAsGiven) {
  add("manual", "Send the deck");
  add("auto", "Call Bo", "status = 'done', completed_by = 'auto'");
  storage::update_task_status(s, "manual", "done");
  storage::update_task_status(s, "auto", "done");
  EXPECT_EQ(one("SELECT status, completed_by, completed_at FROM tasks WHERE id = 'manual'"),
            fmt::format("done|manual|{}", kNow));
  EXPECT_EQ(one("SELECT completed_by FROM tasks WHERE id = 'auto'"), "auto");
  EXPECT_EQ(one("SELECT count(*) FROM world_events WHERE kind = 'commitment_completed'"), "2");

  // Only the exact lower-case "done" finishes; other text is written as given.
  storage::update_task_status(s, "manual", "Done");
  EXPECT_EQ(one("SELECT status, completed_at FROM tasks WHERE id = 'manual'"), fmt::format("Done|{}", kNow));
  EXPECT_EQ(one("SELECT count(*) FROM world_events WHERE commitment_id = 'manual'"), "1");

  storage::update_task_status(s, "manual", "dismissed");
  EXPECT_EQ(one("SELECT detail FROM world_events WHERE kind = 'commitment_dismissed'"), "Send the deck");
  storage::update_task_status(s, "manual", "stale");
  EXPECT_EQ(one("SELECT count(*) FROM world_events WHERE commitment_id = 'manual'"), "2");
}

TEST_F(TasksTest, AutomaticCloseOnlyTouchesLiveLoops) {
  add("open", "a");
  add("snoozed", "b", "status = 'snoozed'");
  add("done", "c", "status = 'done'");
  add("dismissed", "d", "status = 'dismissed'");
  EXPECT_TRUE(storage::close_task_auto(s, "snoozed", "ev", "und", 77, std::nullopt));
  EXPECT_FALSE(storage::close_task_auto(s, "done", "ev", "und", 77, std::nullopt));
  EXPECT_FALSE(storage::close_task_auto(s, "dismissed", "ev", "und", 77, storage::TaskThread{"Slack", "Bo", "Bo"}));
  EXPECT_EQ(one("SELECT status, completed_by, completion_evidence, completion_understanding, completed_at, "
                "updated_at FROM tasks WHERE id = 'snoozed'"),
            "done|auto|ev|und|77|77");
  // Without a thread nothing is logged; with one, the evidence is the detail.
  EXPECT_EQ(one("SELECT count(*) FROM world_events"), "0");
  EXPECT_TRUE(storage::close_task_auto(s, "open", "ev2", "und", 78, storage::TaskThread{"Slack", "Bo", "Bo"}));
  EXPECT_EQ(one("SELECT kind, detail FROM world_events"), "commitment_completed|ev2");
}

TEST_F(TasksTest, EvidenceClosesOneLoopWithinThirtyMinutes) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    int64_t later_ms;
    bool second_closes;
  };
  const Case cases[] = {
      {"punctuation only differs", "Sent the final budget numbers today!", "sent the final budget numbers, today",
       60'000, false},
      {"two content words are never reuse", "Sent it, okay!", "sent it okay", 60'000, true},
      {"nine of ten words", "alpha beta gamma delta epsilon zeta eta theta iota kappa",
       "alpha beta gamma delta epsilon zeta eta theta iota", 60'000, false},
      {"older than thirty minutes", "Sent the final budget numbers today", "Sent the final budget numbers today",
       1'800'001, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM tasks");
    clock.set_now_ms(kNow);
    add("one", "a");
    add("two", "b");
    EXPECT_TRUE(storage::mark_task_auto_completed(s, "one", c.first, std::nullopt));
    clock.advance_ms(c.later_ms);
    EXPECT_EQ(storage::mark_task_auto_completed(s, "two", c.second, "und"), c.second_closes);
    EXPECT_EQ(status("two"), c.second_closes ? "done" : "open");
  }
}

TEST_F(TasksTest, ReopeningAnAutomaticCloseLeavesOneExampleAndOneSignal) {
  add("auto", "Send the deck",
      "status = 'done', completed_by = 'auto', completion_evidence = 'here it is', "
      "completion_understanding = 'sent', completed_at = 5, snoozed_until = 9");
  add("manual", "Call Bo", "status = 'done', completed_by = 'manual', completed_at = 5");
  storage::reopen_task(s, "auto");
  storage::reopen_task(s, "manual");
  EXPECT_EQ(one("SELECT status, completed_by, completion_evidence, completion_understanding, snoozed_until, "
                "completed_at, reopened_at FROM tasks WHERE id = 'auto'"),
            fmt::format("open|NULL|NULL|NULL|NULL|NULL|{}", kNow));
  EXPECT_EQ(status("manual"), "open");
  EXPECT_EQ(one("SELECT count(*), task_id, label_json, label_source, model_id, model_output FROM training_examples"),
            R"(1|auto|{"resolved":false}|correction|gpt-5.6-terra|{"resolved":true,"understanding":"sent"})");
  EXPECT_EQ(one("SELECT input_json FROM training_examples"),
            R"({"task":"Send the deck","evidence":"here it is","app":"Slack","window":"Rezi"})");
  EXPECT_EQ(one("SELECT count(*), kind, task_id, evidence, confirmed, reviewed FROM review_signals"),
            "1|undone_completion|auto|here it is|1|0");
  EXPECT_EQ(one("SELECT count(*) FROM usage_marks WHERE kind = 'reopened_auto_close'"), "1");
  EXPECT_EQ(one("SELECT count(*) FROM world_events WHERE kind = 'commitment_reopened'"), "2");
}

TEST_F(TasksTest, SnoozeWakeAndReminderWindows) {
  add("at1000", "a", "status = 'snoozed', snoozed_until = 1000");
  add("at1001", "b", "status = 'snoozed', snoozed_until = 1001");
  add("forever", "c", "status = 'snoozed'");
  EXPECT_EQ(ids(storage::wake_snoozed_tasks(s, 1000)), (std::vector<std::string>{"at1000"}));
  EXPECT_EQ(one("SELECT status, snoozed_until, updated_at FROM tasks WHERE id = 'at1000'"), "open|NULL|1000");
  EXPECT_EQ(status("at1001"), "snoozed");
  EXPECT_EQ(status("forever"), "snoozed");

  exec("DELETE FROM tasks");
  add("due", "a", "deadline_ts = " + std::to_string(kNow));
  add("later", "b", "deadline_ts = " + std::to_string(kNow + 10));
  add("open-but-snoozed", "c", fmt::format("deadline_ts = 1, snoozed_until = {}", kNow + 1));
  add("snoozed", "d", "status = 'snoozed', deadline_ts = 1, snoozed_until = 1");
  auto due = ids(storage::tasks_due_for_reminder(s, kNow, -5));
  EXPECT_EQ(due, (std::vector<std::string>{"due"}));
  auto with_lead = ids(storage::tasks_due_for_reminder(s, kNow, 10));
  std::sort(with_lead.begin(), with_lead.end());
  EXPECT_EQ(with_lead, (std::vector<std::string>{"due", "later"}));
  storage::mark_task_reminded(s, "due");
  EXPECT_EQ(one("SELECT reminder_count, last_reminded_at FROM tasks WHERE id = 'due'"), fmt::format("1|{}", kNow));
  storage::snooze_task(s, "due", kNow + 50);
  EXPECT_EQ(one("SELECT group_concat(kind) FROM usage_marks"), "reminder_sent,snoozed");
}

TEST_F(TasksTest, AgeingOutRetiringAndClearing) {
  const int64_t hour = 3'600'000;
  add("h37", "a", fmt::format("deadline_ts = {}", kNow - 37 * hour));
  add("h35", "b", fmt::format("deadline_ts = {}", kNow - 35 * hour));
  add("snoozed", "c", fmt::format("status = 'snoozed', deadline_ts = {}", kNow - 99 * hour));
  add("none", "d");
  EXPECT_EQ(storage::age_out_stale_tasks(s, kNow, 129'600'000), 1);
  EXPECT_EQ(status("h37"), "stale");
  EXPECT_EQ(status("h35"), "open");
  EXPECT_EQ(status("snoozed"), "snoozed");

  add("meeting", "e", "kind = 'meeting'");
  EXPECT_EQ(storage::retire_tasks_from_source(s, "Slack", "", kNow), 0);
  EXPECT_EQ(storage::retire_tasks_from_source(s, "Slack", "Rezi", kNow), 2);  // h35 and none
  EXPECT_EQ(status("meeting"), "open");

  exec("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, last_message_at, "
       "last_extraction_ts) VALUES ('c1', 'Slack', 'k', 'Rezi', 1, 1, 1, 99)");
  storage::clear_all_tasks_and_reset_extraction(s);
  EXPECT_TRUE(storage::list_tasks(s).empty());
  EXPECT_EQ(one("SELECT last_extraction_ts FROM conversations"), "0");
}

TEST_F(TasksTest, SettersKeepAndRename) {
  add("t", "Send the deck");
  add("closed", "x", "status = 'done'");
  EXPECT_TRUE(storage::keep_task(s, "t", 11));
  EXPECT_FALSE(storage::keep_task(s, "closed", 11));
  EXPECT_EQ(storage::task_kept_times(s), (std::vector<std::pair<std::string, int64_t>>{{"t", 11}}));
  EXPECT_TRUE(storage::rename_task(s, "t", "   "));
  EXPECT_EQ(one("SELECT description FROM tasks WHERE id = 't'"), "");
  EXPECT_TRUE(storage::rename_task(s, "t", "  Send the new deck "));
  EXPECT_EQ(one("SELECT description FROM tasks WHERE id = 't'"), "Send the new deck");
  EXPECT_FALSE(storage::rename_task(s, "missing", "x"));
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('p-bo', 'Bo', 1)");
  storage::set_task_contact_and_kind(s, "t", "bo", "followup");
  EXPECT_EQ(one("SELECT contact, kind, person_id FROM tasks WHERE id = 't'"), "bo|followup|p-bo");
  storage::set_task_contact_and_kind(s, "t", "Nobody Known", "task");
  EXPECT_EQ(one("SELECT contact, person_id FROM tasks WHERE id = 't'"), "Nobody Known|p-bo");
  EXPECT_TRUE(storage::set_task_deadline(s, "t", "by Friday", 42));
  storage::set_task_is_dev(s, "t", true);
  storage::set_task_origin(s, "t", "call");
  storage::set_task_site(s, "t", "LinkedIn");
  EXPECT_EQ(one("SELECT deadline_label, deadline_ts, is_dev, origin, source_site FROM tasks WHERE id = 't'"),
            "by Friday|42|1|call|LinkedIn");
}

}  // namespace
