// The schema sequence on fresh, current and older-shaped databases.
#include <cstdlib>
#include <ctime>
#include <vector>

#include <gtest/gtest.h>

#include "core/fatal.h"
#include "core/log.h"
#include "storage/schema/schema.h"
#include "storage/storage.h"
#include "storage_fixture.h"

namespace {

using namespace storage_test;

fs::path golden_path() { return fs::path(QUILLET_TESTS_DIR) / "storage" / "golden_schema.txt"; }

class SchemaTest : public ::testing::Test {
 protected:
  TempDir dir;
  RawDb db{dir / "vellory.db"};
};

TEST_F(SchemaTest, FreshDatabaseMatchesTheGoldenSchema) {
  storage::init_schema(db.get());
  std::string actual = dump_schema(db);
  // QUILLET_UPDATE_GOLDEN=1 rewrites the file; review the diff by hand.
  if (const char* u = std::getenv("QUILLET_UPDATE_GOLDEN"); u && std::string(u) == "1")
    write_file(golden_path(), actual);
  std::string golden = read_file(golden_path());
  ASSERT_FALSE(golden.empty()) << "missing " << golden_path();
  EXPECT_EQ(diff_lines(actual, golden), "");
  EXPECT_EQ(actual, golden);

  // 87 tables (85 plain, among them the word counts beside the full-text
  // index and the number of writes they have followed, and 2 full-text
  // virtual ones, besides the full-text index's own shadow tables), 68
  // named indexes (58, 5 the job queue and the retention purge need, 2 the
  // usage figures need, the message time index, the index of events not
  // yet embedded and that of events read from a page), 6 triggers (3 for the index, 3 numbering the writes its
  // word counts must follow; none calls a function of the program's own).
  EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                   "AND name NOT IN ('events_fts_data', 'events_fts_idx', 'events_fts_docsize', 'events_fts_config')"),
            "87");
  EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND sql LIKE 'CREATE VIRTUAL%'"), "2");
  EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%'"),
            "68");
  EXPECT_EQ(db.one("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name)"),
            "event_terms_written_ad,event_terms_written_ai,event_terms_written_au,events_fts_ad,events_fts_ai,"
            "events_fts_au");
  // Created on first use by their stores, not here.
  EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE name IN ('meeting_prep', 'answer_ratings')"), "0");
  // The markers of the three data steps, even over empty tables.
  EXPECT_EQ(db.one("SELECT value FROM settings WHERE key = 'fts_backfilled_v1'"), "true");
  EXPECT_EQ(db.one("SELECT value FROM settings WHERE key = 'event_terms_counted_v1'"), "true");
  EXPECT_EQ(db.one("SELECT value FROM settings WHERE key = 'leisure_recounted_v2'"), "true");
  EXPECT_EQ(db.one("PRAGMA foreign_key_check"), "<none>");
}

// A file made before the usage figures' indexes gets them at its next
// opening, and the day's counts use them.
TEST_F(SchemaTest, AnOlderFileGetsTheUsageIndexes) {
  storage::init_schema(db.get());
  db.exec("DROP INDEX idx_usage_marks_kind_at; DROP INDEX idx_tasks_created;");
  storage::init_schema(db.get());
  EXPECT_EQ(db.one("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE name IN "
                   "('idx_usage_marks_kind_at', 'idx_tasks_created') ORDER BY name)"),
            "idx_tasks_created,idx_usage_marks_kind_at");
  EXPECT_NE(db.one("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM usage_marks WHERE kind = 'x' AND at >= 1 AND at < 2")
                .find("idx_usage_marks_kind_at"),
            std::string::npos);
}

// The same for the message time index, which the search for messages
// holding a text within a time window reads.
TEST_F(SchemaTest, AnOlderFileGetsTheMessageTimeIndex) {
  storage::init_schema(db.get());
  db.exec("DROP INDEX idx_messages_ts;");
  storage::init_schema(db.get());
  std::string plan;
  for (const auto& row : db.rows("EXPLAIN QUERY PLAN SELECT m.text FROM messages m JOIN conversations c "
                                 "ON c.id = m.conversation_id WHERE m.text LIKE '%x%' AND m.ts_utc BETWEEN 1 AND 2 "
                                 "ORDER BY m.ts_utc DESC LIMIT 20"))
    plan += row + "\n";
  EXPECT_NE(plan.find("idx_messages_ts"), std::string::npos) << plan;
}

// The same for the index of events not yet embedded, which both looks for
// them read (a question about a period, and the embedding backfill), and
// for the index of events read from a page, which the reads of recent
// pages go through.
TEST_F(SchemaTest, AnOlderFileGetsThePartialEventIndexes) {
  struct Case {
    const char* index;
    std::vector<const char*> queries;
  };
  const Case cases[] = {
      {"idx_events_unembedded",
       {"SELECT id FROM events WHERE ts_utc >= 1 AND ts_utc < 2 AND embedded_at IS NULL ORDER BY ts_utc DESC LIMIT 20",
        "SELECT id FROM events WHERE ts_utc >= 1 AND embedded_at IS NULL ORDER BY ts_utc DESC LIMIT 20"}},
      {"idx_events_page_ts",
       {"SELECT e.ts_utc FROM events e WHERE e.ts_utc > 1 AND e.ts_utc <= 2 AND e.page_url IS NOT NULL "
        "AND e.page_url LIKE 'http%' AND e.content IS NOT NULL AND e.ts_utc = (SELECT MAX(ts_utc) FROM events "
        "WHERE page_url = e.page_url AND ts_utc > 1 AND ts_utc <= 2) ORDER BY e.ts_utc DESC LIMIT 20",
        "SELECT page_url FROM events WHERE ts_utc >= 1 AND page_url IS NOT NULL AND page_url != ''"}},
  };
  storage::init_schema(db.get());
  for (const auto& c : cases) {
    db.exec(fmt::format("DROP INDEX {};", c.index));
    storage::init_schema(db.get());
    for (const char* query : c.queries) {
      std::string plan;
      for (const auto& row : db.rows(std::string("EXPLAIN QUERY PLAN ") + query)) plan += row + "\n";
      EXPECT_NE(plan.find(c.index), std::string::npos) << query << "\n" << plan;
    }
  }
}

TEST_F(SchemaTest, SecondRunChangesNothingAndLogsNothing) {
  storage::init_schema(db.get());
  std::string before = dump_schema(db);
  std::string sql_before = db.one("SELECT group_concat(sql, ';') FROM sqlite_master WHERE type <> 'trigger'");
  vlog::Capture capture;
  storage::init_schema(db.get());
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(dump_schema(db), before);
  EXPECT_EQ(db.one("SELECT group_concat(sql, ';') FROM sqlite_master WHERE type <> 'trigger'"), sql_before);
}

TEST_F(SchemaTest, MarkersDecideWhetherTheDataStepsRunAgain) {
  storage::init_schema(db.get());
  db.exec("INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
          "VALUES (1, 'Notes', 'ax', 'hello marmalade', 'h', 15)");
  // Anything but "true" runs the backfill again.
  db.exec("UPDATE settings SET value = 'yes' WHERE key = 'fts_backfilled_v1'");
  // Any stored value, even 'false', means the recount is done.
  db.exec("UPDATE settings SET value = 'false' WHERE key = 'leisure_recounted_v2'");
  db.exec("INSERT INTO leisure_sightings (subject, context, first_seen_at, last_seen_at) VALUES ('Kept', 'x', 1, 1)");
  vlog::Capture capture;
  storage::init_schema(db.get());
  EXPECT_EQ(capture.text(),
            "[storage] events_fts: one-time backfill complete\n"
            "[migrate] existing install (1 events) -- skipping first-run onboarding\n"
            "[storage] event_terms: one-time count of 3 words complete\n");
  EXPECT_EQ(db.one("SELECT value FROM settings WHERE key = 'fts_backfilled_v1'"), "true");
  EXPECT_EQ(db.one("SELECT value FROM settings WHERE key = 'leisure_recounted_v2'"), "false");
  EXPECT_EQ(db.one("SELECT subject FROM leisure_sightings"), "Kept");
}

TEST_F(SchemaTest, CompressionAndRestoreLeaveTheFullTextIndexSound) {
  storage::init_schema(db.get());
  db.exec("INSERT INTO events (ts_utc, app_name, window_title, source_type, content, content_hash, char_count) "
          "VALUES (1, 'Notes', 'Plans', 'ax', 'the quince harvest', 'h', 18)");
  auto found = [&] { return db.one("SELECT count(*) FROM events_fts WHERE events_fts MATCH 'quince'"); };
  // Compression empties the text and keeps it findable.
  db.exec("UPDATE events SET content_z = x'00', content = '' WHERE id = 1");
  EXPECT_EQ(found(), "1");
  // The index itself is sound (its text no longer matches the emptied row,
  // by design, so only the index is checked here).
  db.exec("INSERT INTO events_fts(events_fts, rank) VALUES ('integrity-check', 0)");
  // Restoring before a delete puts the text back without touching the index,
  // which then matches the row again.
  db.exec("UPDATE events SET content = 'the quince harvest', content_z = NULL WHERE id = 1");
  EXPECT_EQ(found(), "1");
  db.exec("INSERT INTO events_fts(events_fts, rank) VALUES ('integrity-check', 1)");
  // An ordinary edit re-indexes; a delete removes the words.
  db.exec("UPDATE events SET content = 'apricot jam' WHERE id = 1");
  EXPECT_EQ(found(), "0");
  EXPECT_EQ(db.one("SELECT count(*) FROM events_fts WHERE events_fts MATCH 'apricot'"), "1");
  // So does a new title; other columns (an embedding mark, a page
  // address) write nothing to the index.
  db.exec("UPDATE events SET window_title = 'Larder' WHERE id = 1");
  EXPECT_EQ(db.one("SELECT count(*) FROM events_fts WHERE events_fts MATCH 'larder'"), "1");
  const std::string segments = db.one("SELECT count(*) || '/' || sum(length(block)) FROM events_fts_data");
  db.exec("UPDATE events SET embedded_at = 5, page_url = 'https://x.example/' WHERE id = 1");
  EXPECT_EQ(db.one("SELECT count(*) || '/' || sum(length(block)) FROM events_fts_data"), segments);
  // A new id moves the words with the row.
  db.exec("UPDATE events SET id = 7 WHERE id = 1");
  EXPECT_EQ(db.one("SELECT rowid FROM events_fts WHERE events_fts MATCH 'larder'"), "7");
  db.exec("DELETE FROM events WHERE id = 7");
  EXPECT_EQ(db.one("SELECT count(*) FROM events_fts WHERE events_fts MATCH 'apricot'"), "0");
  db.exec("INSERT INTO events_fts(events_fts, rank) VALUES ('integrity-check', 1)");
}

TEST_F(SchemaTest, FirstFormOfTheUpdateTriggerIsReplaced) {
  storage::init_schema(db.get());
  std::string final_form = db.one("SELECT sql FROM sqlite_master WHERE name = 'events_fts_au'");
  db.exec(R"(DROP TRIGGER events_fts_au;
CREATE TRIGGER events_fts_au AFTER UPDATE ON events BEGIN
  INSERT INTO events_fts(events_fts, rowid, content, app_name, window_title)
  VALUES ('delete', old.id, old.content, old.app_name, old.window_title);
  INSERT INTO events_fts(rowid, content, app_name, window_title)
  VALUES (new.id, new.content, new.app_name, new.window_title);
END;)");
  storage::init_schema(db.get());
  EXPECT_EQ(db.one("SELECT sql FROM sqlite_master WHERE name = 'events_fts_au'"), final_form);
  EXPECT_NE(final_form.find("WHEN new.content_z IS NULL AND old.content_z IS NULL"), std::string::npos);
}

TEST_F(SchemaTest, EgressRowsHoldingTheSystemPromptGoAtEveryStart) {
  storage::init_schema(db.get());
  db.exec("INSERT INTO egress_log (at, purpose, label, destination, kind, body) VALUES "
          "(1, 'p', 'l', 'd', 'k', 'SYSTEM: you are'), (2, 'p', 'l', 'd', 'k', 'system: lower'), "
          "(3, 'p', 'l', 'd', 'k', 'USER: SYSTEM: kept'), (4, 'p', 'l', 'd', 'k', 'SYSTEM:nospace')");
  storage::init_schema(db.get());
  EXPECT_EQ(db.one("SELECT group_concat(at) FROM (SELECT at FROM egress_log ORDER BY at)"), "3,4");
}

TEST_F(SchemaTest, LeisureRecountGroupsSubjectsByDayAndLength) {
  setenv("TZ", "UTC", 1);
  tzset();
  storage::init_schema(db.get());
  db.exec("DELETE FROM settings WHERE key = 'leisure_recounted_v2'");
  const int64_t day = 86'400'000;
  const int64_t t0 = 1'700'000'000'000 - 1'700'000'000'000 % day + 3'600'000;  // 01:00 UTC
  struct Episode {
    std::string id, activity, subject;
    int64_t start, length;
  };
  const Episode episodes[] = {
      {"a", "leisure", "Dune", t0, 120000},                    // exactly two minutes: counts
      {"b", "leisure", " dune ", t0 + 3'600'000, 200000},      // same subject, same day
      {"c", "leisure", "DUNE", t0 + day, 300000},              // same subject, next day
      {"d", "leisure", "Heat", t0, 119999},                    // one millisecond short
      {"e", "work", "Report", t0, 600000},                     // not leisure
      {"f", "leisure", "   ", t0, 600000},                     // blank subject
  };
  for (const auto& e : episodes)
    db.exec(fmt::format("INSERT INTO episodes (id, started_at, ended_at, title, activity, subject, created_at) "
                        "VALUES ('{}', {}, {}, 'T {}', '{}', '{}', 0)",
                        e.id, e.start, e.start + e.length, e.id, e.activity, e.subject));
  storage::init_schema(db.get());
  EXPECT_EQ(db.rows("SELECT lower(subject), seen_count, first_seen_at, last_seen_at FROM leisure_sightings"),
            std::vector<std::string>{fmt::format("dune|2|{}|{}", t0, t0 + day)});
  EXPECT_EQ(db.one("SELECT value FROM settings WHERE key = 'leisure_recounted_v2'"), "true");
}

TEST_F(SchemaTest, ColumnAdditionToleratesOnlyAnExistingColumn) {
  storage::init_schema(db.get());
  vlog::Capture capture;
  storage::add_column(db.get(), "events", "content_z BLOB");  // exists: silent
  EXPECT_EQ(capture.text(), "");
  storage::add_column(db.get(), "events", "extra_note TEXT");
  EXPECT_EQ(db.one("SELECT count(*) FROM pragma_table_info('events') WHERE name = 'extra_note'"), "1");
  try {
    storage::add_column(db.get(), "no_such_table", "x TEXT");
    FAIL() << "expected a fatal error";
  } catch (const vfatal::Fatal& e) {
    EXPECT_EQ(std::string(e.what()), "failed to add column `x TEXT` to `no_such_table`: no such table: no_such_table");
  }
}

TEST_F(SchemaTest, FatalStepNamesItselfAndStopsTheSequence) {
  // A view squatting on a table's name makes step 5 fail.
  storage::init_schema(db.get());
  RawDb other(dir / "other.db");
  other.exec("CREATE VIEW tasks AS SELECT 1 AS id");
  try {
    storage::init_schema(other.get());
    FAIL() << "expected a fatal error";
  } catch (const vfatal::Fatal& e) {
    EXPECT_EQ(std::string(e.what()).rfind("failed to create tasks schema: ", 0), 0u) << e.what();
  }
  // Nothing after the failing step ran.
  EXPECT_EQ(other.one("SELECT count(*) FROM sqlite_master WHERE name = 'mail_items'"), "0");
}

// A database as an earlier version left it: fewer columns, no full-text
// index, the first form of things, a table since retired.
constexpr const char* kOlderShape = R"(
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO settings VALUES ('user_name', 'Ada');
CREATE TABLE events (
  id INTEGER PRIMARY KEY AUTOINCREMENT, ts_utc INTEGER NOT NULL, app_name TEXT NOT NULL,
  bundle_id TEXT, window_title TEXT, source_type TEXT NOT NULL, content TEXT NOT NULL,
  content_hash TEXT NOT NULL, char_count INTEGER NOT NULL, redaction_count INTEGER NOT NULL DEFAULT 0);
INSERT INTO events (ts_utc, app_name, window_title, source_type, content, content_hash, char_count)
  VALUES (10, 'Mail', 'Inbox', 'ax', 'the persimmon invoice', 'h1', 21),
         (20, 'Slack', 'general', 'ax', 'lunch at noon', 'h2', 13);
CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL, kind TEXT NOT NULL,
  source_app TEXT NOT NULL, started_at INTEGER NOT NULL, ended_at INTEGER, status TEXT NOT NULL);
INSERT INTO sessions VALUES ('s1', 'Chat', 'chat', 'Quillet', 5, 6, 'assisted');
CREATE TABLE session_turns (id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL REFERENCES sessions(id), turn_index INTEGER NOT NULL,
  speaker TEXT NOT NULL, text TEXT NOT NULL, created_at INTEGER NOT NULL);
INSERT INTO session_turns (session_id, turn_index, speaker, text, created_at) VALUES ('s1', 0, 'user', 'hi', 5);
CREATE TABLE people (id TEXT PRIMARY KEY, display_name TEXT NOT NULL, created_at INTEGER NOT NULL);
INSERT INTO people VALUES ('p1', 'Grace', 1);
CREATE TABLE person_aliases (person_id TEXT NOT NULL REFERENCES people(id), app_name TEXT NOT NULL,
  raw_name TEXT NOT NULL, UNIQUE(app_name, raw_name));
INSERT INTO person_aliases VALUES ('p1', 'Slack', 'Grace');
CREATE TABLE world_entities (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
  kind TEXT NOT NULL, summary TEXT NOT NULL, status TEXT, updated_at INTEGER NOT NULL,
  UNIQUE(name COLLATE NOCASE, kind));
INSERT INTO world_entities (name, kind, summary, status, updated_at) VALUES ('Atlas', 'project', 's', 'shipping', 77);
CREATE TABLE person_facts (id INTEGER PRIMARY KEY AUTOINCREMENT, person_id TEXT NOT NULL REFERENCES people(id),
  fact_type TEXT NOT NULL, value TEXT NOT NULL, confidence TEXT NOT NULL DEFAULT 'tentative',
  observation_count INTEGER NOT NULL DEFAULT 1, first_seen_at INTEGER NOT NULL, last_seen_at INTEGER NOT NULL,
  source_excerpt TEXT, app_name TEXT, UNIQUE(person_id, fact_type, value COLLATE NOCASE));
CREATE TABLE token_usage (day TEXT NOT NULL, engine TEXT NOT NULL, purpose TEXT NOT NULL,
  input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0,
  calls INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (day, engine, purpose));
CREATE TABLE task_progress (task_id TEXT PRIMARY KEY, artifact TEXT NOT NULL, tool TEXT NOT NULL,
  app_name TEXT NOT NULL, page_url TEXT, first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL,
  active_ms INTEGER NOT NULL DEFAULT 0, sittings INTEGER NOT NULL DEFAULT 1, saved_at INTEGER,
  state TEXT NOT NULL DEFAULT 'in_progress', signal_kind TEXT, signal_evidence TEXT, signal_at INTEGER,
  updated_at INTEGER NOT NULL);
CREATE TABLE tasks (id TEXT PRIMARY KEY, description TEXT NOT NULL,
  source_event_id INTEGER REFERENCES events(id), source_session_id TEXT REFERENCES sessions(id),
  source_app_name TEXT NOT NULL, source_window_title TEXT, source_snippet TEXT NOT NULL,
  deadline_ts INTEGER, deadline_label TEXT, status TEXT NOT NULL DEFAULT 'open', confidence TEXT NOT NULL,
  reasoning TEXT, created_at INTEGER NOT NULL, snoozed_until INTEGER, last_reminded_at INTEGER,
  reminder_count INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL);
INSERT INTO tasks (id, description, source_event_id, source_app_name, source_snippet, confidence, created_at, updated_at)
  VALUES ('t1', 'pay the invoice', 1, 'Mail', 'pay it', 'high', 11, 11);
CREATE TABLE mail_items (id TEXT PRIMARY KEY, source_event_id INTEGER REFERENCES events(id),
  app_name TEXT NOT NULL, account_id TEXT, category TEXT NOT NULL, sender TEXT NOT NULL,
  summary TEXT NOT NULL, raw_excerpt TEXT NOT NULL, created_at INTEGER NOT NULL, seen_at INTEGER,
  state TEXT NOT NULL DEFAULT 'pending', remind_at INTEGER, resolve_watch_sender TEXT,
  resolve_watch_topic TEXT, resolved_at INTEGER, resolved_reason TEXT,
  promoted_task_id TEXT REFERENCES tasks(id));
CREATE TABLE mail_noise_cache (sender TEXT NOT NULL, simhash INTEGER NOT NULL, seen_at INTEGER NOT NULL,
  PRIMARY KEY (sender, simhash));
CREATE TABLE training_examples (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, app_name TEXT,
  conversation_id TEXT, task_id TEXT, input_json TEXT NOT NULL, model_output TEXT, model_id TEXT,
  prompt_version TEXT, trace_json TEXT, label_json TEXT NOT NULL, label_source TEXT NOT NULL,
  provenance TEXT, created_at INTEGER NOT NULL);
INSERT INTO training_examples (kind, input_json, label_json, label_source, created_at)
  VALUES ('extraction', '{}', '[]', 'explicit', 3);
CREATE TABLE meeting_notes (id TEXT PRIMARY KEY, service TEXT NOT NULL, title TEXT,
  started_at INTEGER NOT NULL, ended_at INTEGER, transcript TEXT NOT NULL DEFAULT '', summary TEXT,
  dropped INTEGER NOT NULL DEFAULT 0);
CREATE TABLE nimbo_notes (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '', body TEXT NOT NULL,
  origin TEXT NOT NULL DEFAULT 'spoken', session_id TEXT, created_at INTEGER NOT NULL);
CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, payload TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued', attempts INTEGER NOT NULL DEFAULT 0, run_after INTEGER NOT NULL,
  last_error TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
INSERT INTO jobs (kind, payload, run_after, created_at, updated_at) VALUES ('embed_event', '{"id":1}', 0, 0, 0);
CREATE TABLE conversations (id TEXT PRIMARY KEY, app_name TEXT NOT NULL, thread_key TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL, url TEXT, message_count INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL, last_message_at INTEGER NOT NULL);
CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT,
  conversation_id TEXT NOT NULL REFERENCES conversations(id), sender TEXT, direction TEXT NOT NULL,
  text TEXT NOT NULL, text_hash TEXT NOT NULL, ts_utc INTEGER NOT NULL, source_event_id INTEGER,
  UNIQUE(conversation_id, text_hash));
CREATE TABLE review_signals (id TEXT PRIMARY KEY, kind TEXT NOT NULL, task_id TEXT NOT NULL,
  description TEXT NOT NULL, evidence TEXT, source_app_name TEXT, source_window_title TEXT, reasoning TEXT,
  created_at INTEGER NOT NULL, reviewed INTEGER NOT NULL DEFAULT 0);
CREATE TABLE helper_cards (id TEXT PRIMARY KEY, note_id TEXT NOT NULL, kind TEXT NOT NULL,
  title TEXT NOT NULL, body TEXT NOT NULL, say TEXT, sources TEXT NOT NULL DEFAULT '',
  confidence REAL NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
CREATE TABLE supermemory_docs (key TEXT PRIMARY KEY, namespace TEXT NOT NULL, doc_id TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL DEFAULT '', url TEXT, updated_ms INTEGER NOT NULL,
  text_hash TEXT NOT NULL, seen_ms INTEGER NOT NULL);
CREATE TABLE checkins (task_id TEXT PRIMARY KEY, is_event INTEGER NOT NULL, nudge TEXT NOT NULL DEFAULT '',
  back_nudge TEXT NOT NULL DEFAULT '', question TEXT NOT NULL DEFAULT '', deadline_ts INTEGER,
  state TEXT NOT NULL DEFAULT 'waiting', evidence_at INTEGER, asked_at INTEGER,
  ask_count INTEGER NOT NULL DEFAULT 0, judged_at INTEGER NOT NULL);
CREATE TABLE voice_drafts (id TEXT PRIMARY KEY, batch TEXT NOT NULL, at INTEGER NOT NULL,
  purpose TEXT NOT NULL, app TEXT NOT NULL, thread TEXT NOT NULL DEFAULT '', text TEXT NOT NULL,
  score INTEGER NOT NULL DEFAULT 0, sent_text TEXT, sent_score INTEGER, outcome TEXT NOT NULL DEFAULT 'waiting');
CREATE TABLE egress_log (id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL, purpose TEXT NOT NULL,
  label TEXT NOT NULL, destination TEXT NOT NULL, kind TEXT NOT NULL, chars INTEGER NOT NULL DEFAULT 0,
  seconds REAL NOT NULL DEFAULT 0, body TEXT NOT NULL DEFAULT '');
INSERT INTO egress_log (at, purpose, label, destination, kind, body)
  VALUES (1, 'p', 'l', 'd', 'k', 'SYSTEM: the whole prompt'), (2, 'p', 'l', 'd', 'k', 'kept');
CREATE TABLE model_answers (id INTEGER PRIMARY KEY AUTOINCREMENT, purpose TEXT NOT NULL,
  model_asked TEXT NOT NULL, model_answered TEXT NOT NULL, system_sha TEXT NOT NULL, user_prompt TEXT NOT NULL,
  response TEXT NOT NULL, at_ms INTEGER NOT NULL, prompt_tokens INTEGER NOT NULL DEFAULT 0,
  cached_tokens INTEGER NOT NULL DEFAULT 0, completion_tokens INTEGER NOT NULL DEFAULT 0,
  reasoning_tokens INTEGER NOT NULL DEFAULT 0, latency_ms INTEGER NOT NULL DEFAULT 0,
  ok INTEGER NOT NULL DEFAULT 1);
CREATE TABLE social_posts (id TEXT PRIMARY KEY, platform TEXT NOT NULL, url TEXT NOT NULL,
  handle TEXT NOT NULL, author TEXT NOT NULL DEFAULT '', verified INTEGER NOT NULL DEFAULT 0,
  text TEXT NOT NULL DEFAULT '', truncated INTEGER NOT NULL DEFAULT 0, replying_to TEXT, posted_at INTEGER,
  posted_precision TEXT NOT NULL DEFAULT 'day', replies INTEGER, reposts INTEGER, likes INTEGER,
  bookmarks INTEGER, views INTEGER, media TEXT NOT NULL DEFAULT '[]', card TEXT, quoted_handle TEXT,
  quoted_text TEXT, reposted_by TEXT, bookmarked INTEGER NOT NULL DEFAULT 0, is_mine INTEGER NOT NULL DEFAULT 0,
  first_seen_at INTEGER NOT NULL, last_seen_at INTEGER NOT NULL, last_surface TEXT NOT NULL DEFAULT '');
CREATE TABLE drafts (id TEXT PRIMARY KEY, created_at INTEGER NOT NULL, topic TEXT NOT NULL,
  skills TEXT NOT NULL DEFAULT '[]', format TEXT NOT NULL DEFAULT 'single', angle TEXT NOT NULL DEFAULT '',
  parts TEXT NOT NULL DEFAULT '[]', first_reply TEXT NOT NULL DEFAULT '', media TEXT NOT NULL DEFAULT '',
  uses TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'draft', final_text TEXT, posted_at INTEGER);
CREATE TABLE passages (id INTEGER PRIMARY KEY, text TEXT);
)";

TEST_F(SchemaTest, OlderShapedDatabaseEndsWithTheCurrentSchema) {
  db.exec(kOlderShape);
  storage::init_schema(db.get());

  TempDir fresh_dir;
  RawDb fresh(fresh_dir / "vellory.db");
  storage::init_schema(fresh.get());
  // Columns added in place land at the end of their table, so compare them
  // by name; everything else must match, except the one default that is
  // meant to differ: rows older than `split` read as '' until assigned.
  EXPECT_EQ(diff_lines(dump_schema(db, true), dump_schema(fresh, true)),
            "-   column split|TEXT|1|''|0|0\n"
            "+   column split|TEXT|1|'train'|0|0\n");

  // Rows survived, with the added columns at their defaults.
  EXPECT_EQ(db.one("SELECT value FROM settings WHERE key = 'user_name'"), "Ada");
  EXPECT_EQ(db.one("SELECT kind, also_needs_reply, is_dev FROM tasks WHERE id = 't1'"), "task|0|NULL");
  EXPECT_EQ(db.one("SELECT recapture_count, structured, content_z FROM events WHERE id = 1"), "1|0|NULL");
  EXPECT_EQ(db.one("SELECT kind FROM people WHERE id = 'p1'"), "unresolved");
  EXPECT_EQ(db.one("SELECT priority, revivals FROM jobs"), "0|0");
  EXPECT_EQ(db.one("SELECT split FROM training_examples"), "");
  EXPECT_EQ(db.one("SELECT person_id, sources FROM session_turns"), "NULL|NULL");
  // Step 19's updates ran over the old rows.
  EXPECT_EQ(db.one("SELECT status_since FROM world_entities WHERE name = 'Atlas'"), "77");
  // The full-text index was filled once for the events stored before it.
  EXPECT_EQ(db.one("SELECT rowid FROM events_fts WHERE events_fts MATCH 'persimmon'"), "1");
  db.exec("INSERT INTO events_fts(events_fts, rank) VALUES ('integrity-check', 1)");
  EXPECT_EQ(db.one("SELECT group_concat(body) FROM egress_log"), "kept");
  EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE name = 'passages'"), "0");
  EXPECT_EQ(db.one("PRAGMA foreign_key_check"), "<none>");
}

}  // namespace
