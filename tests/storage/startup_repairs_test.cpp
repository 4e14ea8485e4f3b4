// The data repairs every start runs: each seeded with the rows its edge
// cases name, and run a second time to show it changes nothing more.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/fatal.h"
#include "core/log.h"
#include "storage/repairs/repairs.h"
#include "storage/schema/schema.h"
#include "storage/storage.h"
#include "storage_fixture.h"

namespace {

using namespace storage_test;

class StartupRepairsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vclock::install(&clock);
    storage::init_schema(db.get());
  }
  void TearDown() override { vclock::install(nullptr); }

  void task(const std::string& id, const std::string& kind, const std::string& app, const std::string& snippet,
            const std::string& extra_cols = "", const std::string& extra_vals = "") {
    db.exec(fmt::format("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, "
                        "updated_at, kind{}) VALUES ('{}', 'd', '{}', '{}', 'high', 1, 1, '{}'{})",
                        extra_cols, id, app, snippet, kind, extra_vals));
  }
  // Every row of the tables the repairs touch, to show a second run leaves
  // them as the first left them.
  std::string everything() {
    std::string out;
    for (const char* t : {"tasks", "people", "person_aliases", "person_facts", "person_fact_observations", "settings",
                          "nimbo_notes", "conversations", "messages", "sessions", "world_entities"})
      for (const auto& r : db.rows(fmt::format("SELECT * FROM {} ORDER BY 1", t))) out += std::string(t) + ": " + r + "\n";
    return out;
  }

  vclock::ManualClock clock{1'700'000'000'000};
  TempDir dir;
  RawDb db{dir / "vellory.db"};
};

TEST_F(StartupRepairsTest, LoopRepairs) {
  // Follow-ups addressed to the app itself.
  task("app", "reply", "slack", "hi", ", contact", ", '  Slack '");
  task("nocontact", "reply", "slack", "hi");
  // Acknowledgement and reaction replies.
  task("ack", "reply", "WhatsApp", "Got it!");
  task("react", "reply", "WhatsApp", "Loved \u201Cdone\u201D");
  task("real", "reply", "WhatsApp", "can you send the deck?");
  // Misread loops: a mail page and a one-time code.
  task("mail", "followup", "Safari", "x", ", source_window_title, contact", ", 'Inbox - Fastmail', 'Ana'");
  task("otp", "task", "Notes", "x", ", source_line", ", 'code [REDACTED:one_time_code]'");
  // Browser sites.
  task("site", "task", "Google Chrome", "hello\\nURL: https://web.whatsapp.com/ \\nmore");
  db.exec("UPDATE tasks SET source_snippet = replace(source_snippet, '\\n', char(10)) WHERE id = 'site'");
  task("titled", "task", "Safari", "no url here", ", source_window_title", ", 'Ana - Slack'");
  task("notbrowser", "task", "Slack", "URL: https://web.whatsapp.com/");
  // Invisible marks.
  db.exec("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, updated_at, "
          "contact) VALUES ('marks', 'd' || char(8206), 'Notes', 's', 'high', 1, 1, 'An' || char(65279) || 'a')");

  vlog::Capture capture;
  storage::run_startup_repairs(db.get());
  EXPECT_EQ(db.one("SELECT status, updated_at FROM tasks WHERE id = 'app'"), "dismissed|1700000000000");
  EXPECT_EQ(db.one("SELECT status FROM tasks WHERE id = 'nocontact'"), "open");
  EXPECT_EQ(db.one("SELECT status FROM tasks WHERE id = 'ack'"), "dismissed");
  EXPECT_EQ(db.one("SELECT status FROM tasks WHERE id = 'react'"), "dismissed");
  EXPECT_EQ(db.one("SELECT status FROM tasks WHERE id = 'real'"), "open");
  EXPECT_EQ(db.one("SELECT status, dismissal_classification FROM tasks WHERE id = 'mail'"), "dismissed|genuine_error");
  EXPECT_EQ(db.one("SELECT dismissal_reasoning FROM tasks WHERE id = 'otp'"),
            "The line it stood on was a one-time code, which is acted on in the moment, never tracked.");
  EXPECT_EQ(db.one("SELECT source_site FROM tasks WHERE id = 'site'"), "WhatsApp");
  EXPECT_EQ(db.one("SELECT source_site FROM tasks WHERE id = 'titled'"), "Slack");
  EXPECT_EQ(db.one("SELECT source_site FROM tasks WHERE id = 'notbrowser'"), "NULL");
  EXPECT_EQ(db.one("SELECT description, contact FROM tasks WHERE id = 'marks'"), "d|Ana");
  std::string log = capture.text();
  EXPECT_NE(log.find("[migrate] closed 1 follow-up(s) addressed to an app rather than a person\n"), std::string::npos);
  EXPECT_NE(log.find("[migrate] closed 2 reply item(s) that quoted a reaction or a bare acknowledgement\n"),
            std::string::npos);
  EXPECT_NE(log.find("[migrate] named the site for 2 browser task(s)\n"), std::string::npos);

  std::string after = everything();
  clock.advance_ms(1000);
  vlog::Capture second;
  storage::run_startup_repairs(db.get());
  EXPECT_EQ(everything(), after);
  EXPECT_EQ(second.text(), "");
}

TEST_F(StartupRepairsTest, ThreadLinksNeedEvidence) {
  task("prior", "task", "Notes", "send quarterly deck numbers");
  task("keeps", "task", "Notes", "quarterly deck review", ", continues_task_id", ", 'prior'");    // 2 of 3
  task("loses", "task", "Notes", "quarterly budget planning", ", continues_task_id", ", 'prior'");  // 1 of 3
  task("spaces", "task", "Notes", "quarterly budget planning", ", continues_task_id, reasoning",
       ", 'prior', '  quarterly budget planning '");
  task("reasoned", "task", "Notes", "quarterly budget planning", ", continues_task_id, reasoning",
       ", 'prior', 'she said it follows on'");
  db.exec("DELETE FROM settings WHERE key = 'task_threads_repaired_v1'");
  vlog::Capture capture;
  storage::run_startup_repairs(db.get());
  EXPECT_EQ(db.rows("SELECT id FROM tasks WHERE continues_task_id IS NOT NULL ORDER BY id"),
            (std::vector<std::string>{"keeps", "reasoned"}));
  EXPECT_NE(capture.text().find("[storage] thread repair: 2 of 4 links cleared as unevidenced\n"), std::string::npos);
  // Once done, a new unevidenced link is left alone.
  db.exec("UPDATE tasks SET continues_task_id = 'prior' WHERE id = 'loses'");
  storage::run_startup_repairs(db.get());
  EXPECT_EQ(db.one("SELECT continues_task_id FROM tasks WHERE id = 'loses'"), "prior");
}

TEST_F(StartupRepairsTest, NotesWrittenTwiceWithinFiveMinutes) {
  db.exec("INSERT INTO nimbo_notes (id, body, origin, created_at) VALUES "
          "('a1', 'buy milk', 'spoken', 0), ('a2', 'buy milk', 'spoken', 300000), "
          "('b1', 'call mum', 'spoken', 0), ('b2', 'call mum', 'spoken', 300001), "
          "('c1', 'tea', 'typed', 0), ('c2', 'tea', 'typed', 100), ('c3', 'tea', 'typed', 200), "
          "('d1', 'tea', 'spoken', 50)");
  vlog::Capture capture;
  storage::run_startup_repairs(db.get());
  EXPECT_EQ(db.rows("SELECT id FROM nimbo_notes ORDER BY id"),
            (std::vector<std::string>{"a1", "b1", "b2", "c1", "d1"}));
  EXPECT_NE(capture.text().find("[migrate] removed 3 note(s) written twice for one request\n"), std::string::npos);
}

TEST_F(StartupRepairsTest, PeopleCleanupAndFactLedger) {
  db.exec("INSERT INTO people (id, display_name, created_at) VALUES ('grace', 'Grace\u00A0Hopper', 1), "
          "('me', 'Me', 1), ('web', 'Ana', 1), ('bank', 'HDFC Bank', 1), ('martin', 'Martin Bauer', 1), "
          "('carded', 'Walmart', 1)");
  db.exec("INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES "
          "('grace', 'Slack', 'Grace\u00A0Hopper'), ('me', 'Slack', 'Me'), ('web', 'Safari', 'Ana'), "
          "('bank', 'WhatsApp', 'HDFC Bank'), ('martin', 'WhatsApp', 'Martin Bauer'), ('carded', 'WhatsApp', 'Walmart')");
  db.exec("INSERT INTO person_facts (id, person_id, fact_type, value, first_seen_at, last_seen_at, app_name, "
          "source_excerpt) VALUES (1, 'grace', 'role', 'admiral', 1, 5, 'Slack', 'she is an admiral'), "
          "(2, 'martin', 'role', 'architect', 1, 3, 'WhatsApp', 'Martin the architect')");
  // Ana's alias is a browser's and goes, but her loop and chat turn keep
  // her; a card keeps even a label that reads as a shop.
  db.exec("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, updated_at, "
          "person_id) VALUES ('t', 'd', 'Safari', 's', 'high', 1, 1, 'web')");
  db.exec("INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status) VALUES "
          "('s1', 't', 'chat', 'Notes', 1, 2, 'done')");
  db.exec("INSERT INTO session_turns (session_id, turn_index, speaker, text, person_id, created_at) VALUES "
          "('s1', 0, 'user', 'about Ana', 'web', 1)");
  db.exec("INSERT INTO person_cards (person_id, name, summary, evidence, built_at) VALUES ('carded', 'Walmart', 'the shop', '', 1)");
  // Stored as "true", the ledger marker does not count as done.
  db.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('fact_observations_backfill', 'true')");
  vlog::Capture capture;
  storage::run_startup_repairs(db.get());
  EXPECT_EQ(db.rows("SELECT person_id, raw_name FROM person_aliases ORDER BY person_id"),
            (std::vector<std::string>{"grace|Grace Hopper", "martin|Martin Bauer"}));
  EXPECT_EQ(db.one("SELECT display_name FROM people WHERE id = 'grace'"), "Grace Hopper");
  EXPECT_EQ(db.rows("SELECT id FROM people ORDER BY id"),
            (std::vector<std::string>{"carded", "grace", "martin", "web"}));
  EXPECT_EQ(db.one("SELECT person_id FROM tasks WHERE id = 't'"), "web");
  EXPECT_EQ(db.one("SELECT person_id FROM session_turns"), "web");
  EXPECT_EQ(db.rows("SELECT fact_id, conversation_id, excerpt, seen_at FROM person_fact_observations ORDER BY fact_id"),
            (std::vector<std::string>{"1|legacy|she is an admiral|5", "2|legacy|Martin the architect|3"}));
  EXPECT_EQ(db.one("SELECT value FROM settings WHERE key = 'fact_observations_backfill'"), "1");
  EXPECT_NE(capture.text().find("[people] cleanup: kept 2 person(s) without an alias who have facts, loops, turns "
                                "or a card\n"),
            std::string::npos)
      << capture.text();
  EXPECT_NE(capture.text().find("[people] cleanup: removed 4 invalid alias(es), 2 orphaned identity(ies)\n"),
            std::string::npos)
      << capture.text();
  EXPECT_NE(capture.text().find("[people] fact ledger: 2 legacy fact(s) re-based on real observations\n"),
            std::string::npos);
  std::string after = everything();
  storage::run_startup_repairs(db.get());
  EXPECT_EQ(everything(), after);
}

TEST_F(StartupRepairsTest, ConversationFixesStatusDatesAndMarkers) {
  db.exec("INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status) VALUES "
          "('s', 't', 'chat', 'Notes', 7, NULL, 'open')");
  db.exec("INSERT INTO events (id, ts_utc, app_name, source_type, content, content_hash, char_count) VALUES "
          "(1, 1, 'Notes', 'ocr', 'x', 'h', 1)");
  db.exec("INSERT INTO conversations (id, app_name, thread_key, title, message_count, created_at, updated_at, "
          "last_message_at) VALUES ('c1', 'WhatsApp', 'k1', 'Ana', 9, 1, 1, 1), ('c2', 'WhatsApp', 'k2', 'Bo', 1, 1, 1, 1)");
  db.exec("INSERT INTO messages (conversation_id, direction, text, text_hash, ts_utc, source_event_id) VALUES "
          "('c1', 'incoming', 'hi', 'h1', 1, NULL), ('c1', 'incoming', 'yo', 'h2', 1, NULL), "
          "('c2', 'incoming', 'ocr', 'h3', 1, 1)");
  db.exec("DELETE FROM settings WHERE key IN ('status_since_backfill_v2', 'first_run_complete')");
  db.exec("INSERT INTO world_entities (name, kind, summary, status, updated_at) VALUES ('Atlas', 'project', 's', "
          "'shipping', 99)");
  db.exec("INSERT INTO world_entity_versions (name, kind, summary, status, reason, held_from, replaced_at) VALUES "
          "('atlas', 'project', 's', 'shipping', 'r', 10, 20), ('Atlas', 'project', 's', 'planning', 'r', 30, 40), "
          "('Atlas', 'project', 's', 'shipping', 'r', 50, 60)");
  vlog::Capture capture;
  storage::run_startup_repairs(db.get());
  EXPECT_EQ(db.one("SELECT ended_at FROM sessions"), "7");
  EXPECT_EQ(db.rows("SELECT id, message_count FROM conversations"), (std::vector<std::string>{"c1|2"}));
  EXPECT_EQ(db.one("SELECT status_since FROM world_entities"), "50");
  EXPECT_EQ(db.one("SELECT value FROM settings WHERE key = 'first_run_complete'"), "true");
  EXPECT_NE(capture.text().find("[migrate] existing install (1 events) -- skipping first-run onboarding\n"),
            std::string::npos);
  std::string after = everything();
  storage::run_startup_repairs(db.get());
  EXPECT_EQ(everything(), after);
}

TEST_F(StartupRepairsTest, FreshDatabaseGetsNoFirstRunMarkerAndEpisodeFloorRunsOnce) {
  EXPECT_EQ(db.one("SELECT value FROM settings WHERE key = 'first_run_complete'"), "<none>");
  db.exec("DELETE FROM settings WHERE key = 'episodes_run_floor_repair'");
  db.exec("INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status, episode_id) VALUES "
          "('s1', 't', 'chat', 'Notes', 1, 2, 'done', 'discarded'), ('s2', 't', 'chat', 'Notes', 1, 2, 'done', 'e1')");
  vlog::Capture capture;
  storage::repair_episode_floor(db.get());
  EXPECT_EQ(db.rows("SELECT id, episode_id FROM sessions ORDER BY id"), (std::vector<std::string>{"s1|NULL", "s2|e1"}));
  EXPECT_EQ(capture.text(), "[episodes] released 1 session(s) the 45s floor had written off\n");
  db.exec("UPDATE sessions SET episode_id = 'discarded' WHERE id = 's1'");
  storage::repair_episode_floor(db.get());
  EXPECT_EQ(db.one("SELECT episode_id FROM sessions WHERE id = 's1'"), "discarded");
}

TEST_F(StartupRepairsTest, AClockBeforeTheEpochStops) {
  task("app", "reply", "slack", "hi", ", contact", ", 'slack'");
  clock.set_now_ms(-5);
  try {
    storage::run_startup_repairs(db.get());
    FAIL() << "expected a fatal stop";
  } catch (const vfatal::Fatal& f) {
    EXPECT_STREQ(f.what(), "system clock before UNIX epoch");
  }
}

}  // namespace
