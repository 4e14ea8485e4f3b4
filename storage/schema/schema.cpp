// The whole relational schema. There is no version number: the same
// idempotent sequence runs at every start and converges any older database
// to the current shape. Step numbers below are the order of creation.
#include <sqlite3.h>

#include <fmt/format.h>

#include "core/fatal.h"
#include "core/log.h"
#include "storage/events/events.h"
#include "storage/repairs/repairs.h"
#include "storage/schema/schema.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {

[[noreturn]] void die(std::string_view message, const std::string& error) {
  vfatal::fatal(fmt::format("{}: {}", message, error));
}

// A batch whose failure stops the program.
void fatal_batch(sqlite3* conn, const char* batch, std::string_view message) {
  if (auto r = sql::exec(conn, batch); !r) die(message, r.error());
}

// A batch whose failure is dropped: the affected tables stay missing until a
// later start succeeds, and their stores report their own errors meanwhile.
void ignored_batch(sqlite3* conn, const char* batch) { (void)sql::exec(conn, batch); }

// An ignored batch whose statements hold together: a failure part-way undoes
// the ones before it (a dropped trigger is never left without its
// replacement, a cleared table never left unfilled).
void ignored_atomic(sqlite3* conn, const char* batch) {
  if (!sql::exec(conn, "SAVEPOINT schema_step")) return;
  if (sql::exec(conn, batch)) {
    (void)sql::exec(conn, "RELEASE schema_step");
  } else {
    (void)sql::exec(conn, "ROLLBACK TO schema_step; RELEASE schema_step;");
  }
}

// Adds the column only when pragma_table_info does not list it.
void guarded_add(sqlite3* conn, std::string_view table, std::string_view def) {
  std::string_view name = def.substr(0, def.find(' '));
  auto stmt = sql::prepare(conn, fmt::format("SELECT 1 FROM pragma_table_info('{}') WHERE name = ?1", table));
  if (!stmt) die("failed to add column", stmt.error());
  stmt->bind(1, name);
  int rc = stmt->step();
  if (rc == SQLITE_ROW) return;
  if (rc != SQLITE_DONE) die("failed to add column", stmt->error());
  if (auto r = sql::exec(conn, fmt::format("ALTER TABLE {} ADD COLUMN {}", table, def).c_str()); !r)
    die("failed to add column", r.error());
}

void plain_add(sqlite3* conn, std::string_view table, std::string_view def) {
  (void)sql::exec(conn, fmt::format("ALTER TABLE {} ADD COLUMN {}", table, def).c_str());
}

struct Addition {
  const char* table;
  const char* def;
};

// Step 17: the columns added by earlier versions, each looked up first.
constexpr Addition kGuarded[] = {
    {"tasks", "completed_by TEXT"},
    {"tasks", "completion_evidence TEXT"},
    {"tasks", "completion_understanding TEXT"},
    {"tasks", "kind TEXT NOT NULL DEFAULT 'task'"},
    {"tasks", "contact TEXT"},
    {"tasks", "completed_at INTEGER"},
    {"tasks", "source_line TEXT"},
    {"tasks", "dismissal_classification TEXT"},
    {"tasks", "dismissal_reasoning TEXT"},
    {"tasks", "source_site TEXT"},
    {"conversations", "last_extraction_ts INTEGER NOT NULL DEFAULT 0"},
    {"events", "structured INTEGER NOT NULL DEFAULT 0"},
    {"conversations", "is_group INTEGER"},
    {"conversations", "is_business INTEGER NOT NULL DEFAULT 0"},
    {"conversations", "last_opened_at INTEGER"},
    {"messages", "reply_to_text TEXT"},
    {"messages", "ts_is_real INTEGER NOT NULL DEFAULT 1"},
    {"review_signals", "confirmed INTEGER"},
    {"tasks", "continues_task_id TEXT"},
    {"tasks", "person_id TEXT"},
    {"tasks", "reopened_at INTEGER"},
    {"messages", "person_id TEXT"},
    {"world_entities", "person_id TEXT"},
    {"world_entities", "learned_from TEXT"},
    {"people", "relation_to_user TEXT"},
    {"world_entities", "origin TEXT"},
    {"world_entities", "status_since INTEGER"},
    {"nimbo_notes", "edited_at INTEGER"},
    {"session_turns", "sources TEXT"},
    {"tasks", "kept_at INTEGER"},
    {"meeting_notes", "my_notes TEXT"},
    {"meeting_notes", "my_notes_at INTEGER"},
    {"meeting_notes", "summarised_at INTEGER"},
};
static_assert(std::size(kGuarded) == 33);

void tolerant_adds(sqlite3* conn, std::initializer_list<Addition> adds) {
  for (const auto& a : adds) add_column(conn, a.table, a.def);
}

// ---- step 1: core tables ----
constexpr const char* kCore = R"(
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS user_instructions (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS blind_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  trigger_type TEXT NOT NULL,
  detail TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ts_utc INTEGER NOT NULL,
  app_name TEXT NOT NULL,
  bundle_id TEXT,
  window_title TEXT,
  source_type TEXT NOT NULL,
  content TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  char_count INTEGER NOT NULL,
  redaction_count INTEGER NOT NULL DEFAULT 0,
  simhash INTEGER,
  salience_score REAL,
  recapture_count INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_events_ts ON events(ts_utc);
CREATE INDEX IF NOT EXISTS idx_events_app_ts ON events(app_name, ts_utc);
)";

// ---- step 2: full text (the update trigger in its first form; step 60
// replaces it) ----
constexpr const char* kFts = R"(
CREATE VIRTUAL TABLE IF NOT EXISTS events_fts USING fts5(
  content, app_name, window_title,
  content='events', content_rowid='id',
  tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS events_fts_ai AFTER INSERT ON events BEGIN
  INSERT INTO events_fts(rowid, content, app_name, window_title)
  VALUES (new.id, new.content, new.app_name, new.window_title);
END;
CREATE TRIGGER IF NOT EXISTS events_fts_ad AFTER DELETE ON events BEGIN
  INSERT INTO events_fts(events_fts, rowid, content, app_name, window_title)
  VALUES ('delete', old.id, old.content, old.app_name, old.window_title);
END;
CREATE TRIGGER IF NOT EXISTS events_fts_au AFTER UPDATE ON events BEGIN
  INSERT INTO events_fts(events_fts, rowid, content, app_name, window_title)
  VALUES ('delete', old.id, old.content, old.app_name, old.window_title);
  INSERT INTO events_fts(rowid, content, app_name, window_title)
  VALUES (new.id, new.content, new.app_name, new.window_title);
END;
CREATE VIRTUAL TABLE IF NOT EXISTS events_fts_vocab USING fts5vocab(events_fts, 'row');
)";

// ---- step 60: the final update trigger. Compression sets content_z and
// empties content; restoring before a delete clears content_z again. Neither
// may touch the index, which still holds the words the event was stored
// with: feeding it the emptied text would leave it malformed. Only the
// indexed columns and the id wake it: an embedding mark or a page address
// set on an event rewrote the row's words in the index each time (clearing
// every mark at a million events kept the lock for most of a minute,
// merging). ----
constexpr const char* kFtsUpdateTrigger = R"(
DROP TRIGGER IF EXISTS events_fts_au;
CREATE TRIGGER events_fts_au AFTER UPDATE OF id, content, app_name, window_title ON events
WHEN new.content_z IS NULL AND old.content_z IS NULL BEGIN
  INSERT INTO events_fts(events_fts, rowid, content, app_name, window_title)
  VALUES ('delete', old.id, old.content, old.app_name, old.window_title);
  INSERT INTO events_fts(rowid, content, app_name, window_title)
  VALUES (new.id, new.content, new.app_name, new.window_title);
END;
)";

// ---- step 4: sessions, episodes, people and the world model ----
constexpr const char* kSessions = R"(
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  kind TEXT NOT NULL,
  source_app TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  status TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_sessions_started ON sessions(started_at);
CREATE TABLE IF NOT EXISTS episodes (
  id TEXT PRIMARY KEY,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  title TEXT NOT NULL,
  activity TEXT NOT NULL,
  subject TEXT,
  apps TEXT NOT NULL DEFAULT '[]',
  summary TEXT,
  meeting_id TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_episodes_started ON episodes(started_at DESC);
CREATE TABLE IF NOT EXISTS world_entity_versions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  summary TEXT NOT NULL,
  status TEXT,
  status_kind TEXT,
  status_until INTEGER,
  source_app TEXT,
  reason TEXT NOT NULL,
  held_from INTEGER NOT NULL,
  replaced_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_world_entity_versions
  ON world_entity_versions(name COLLATE NOCASE, kind, replaced_at DESC);
CREATE TABLE IF NOT EXISTS workstreams (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active',
  summary TEXT,
  first_seen_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  minutes INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS memory_edges (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  src_kind TEXT NOT NULL,
  src_id TEXT NOT NULL,
  dst_kind TEXT NOT NULL,
  dst_id TEXT NOT NULL,
  relation TEXT NOT NULL,
  stability REAL NOT NULL,
  reinforced INTEGER NOT NULL DEFAULT 1,
  first_seen_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  UNIQUE(src_kind, src_id, dst_kind, dst_id, relation)
);
CREATE INDEX IF NOT EXISTS idx_memory_edges_src ON memory_edges(src_kind, src_id);
CREATE INDEX IF NOT EXISTS idx_memory_edges_dst ON memory_edges(dst_kind, dst_id);
CREATE TABLE IF NOT EXISTS world_digested (
  source_kind TEXT NOT NULL,
  source_id TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (source_kind, source_id)
);
CREATE TABLE IF NOT EXISTS task_progress (
  task_id TEXT PRIMARY KEY,
  artifact TEXT NOT NULL,
  tool TEXT NOT NULL,
  app_name TEXT NOT NULL,
  page_url TEXT,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  active_ms INTEGER NOT NULL DEFAULT 0,
  sittings INTEGER NOT NULL DEFAULT 1,
  saved_at INTEGER,
  state TEXT NOT NULL DEFAULT 'in_progress',
  signal_kind TEXT,
  signal_evidence TEXT,
  signal_at INTEGER,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS leisure_sightings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  subject TEXT NOT NULL,
  context TEXT NOT NULL,
  seen_count INTEGER NOT NULL DEFAULT 1,
  first_seen_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  UNIQUE(subject COLLATE NOCASE)
);
CREATE TABLE IF NOT EXISTS session_turns (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL REFERENCES sessions(id),
  turn_index INTEGER NOT NULL,
  speaker TEXT NOT NULL,
  text TEXT NOT NULL,
  person_id TEXT REFERENCES people(id),
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_session_turns_session ON session_turns(session_id, turn_index);
CREATE TABLE IF NOT EXISTS people (
  id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'unresolved',
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS person_aliases (
  person_id TEXT NOT NULL REFERENCES people(id),
  app_name TEXT NOT NULL,
  raw_name TEXT NOT NULL,
  UNIQUE(app_name, raw_name)
);
CREATE TABLE IF NOT EXISTS edge_scanned (
  value INTEGER PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS meeting_edges_scanned (
  note_id TEXT PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS entity_edges (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  subject TEXT NOT NULL,
  object TEXT NOT NULL,
  relation TEXT NOT NULL,
  evidence TEXT,
  source_kind TEXT NOT NULL,
  source_id TEXT NOT NULL,
  observation_count INTEGER NOT NULL DEFAULT 1,
  confidence TEXT NOT NULL DEFAULT 'tentative',
  first_seen_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  valid_until INTEGER,
  superseded_by INTEGER,
  UNIQUE(subject COLLATE NOCASE, object COLLATE NOCASE, relation COLLATE NOCASE)
);
CREATE TABLE IF NOT EXISTS summaries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  ref_id TEXT NOT NULL,
  app_name TEXT,
  title TEXT,
  text TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  event_count INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  embedded_at INTEGER,
  UNIQUE(kind, ref_id)
);
CREATE TABLE IF NOT EXISTS world_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ts INTEGER NOT NULL,
  kind TEXT NOT NULL,
  commitment_id TEXT NOT NULL,
  person_id TEXT,
  detail TEXT
);
CREATE INDEX IF NOT EXISTS idx_world_events_commitment ON world_events(commitment_id, ts);
CREATE INDEX IF NOT EXISTS idx_world_events_person ON world_events(person_id, ts);
CREATE TABLE IF NOT EXISTS world_entities (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  summary TEXT NOT NULL,
  status TEXT,
  updated_at INTEGER NOT NULL,
  UNIQUE(name COLLATE NOCASE, kind)
);
CREATE TABLE IF NOT EXISTS person_facts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id TEXT NOT NULL REFERENCES people(id),
  fact_type TEXT NOT NULL,
  value TEXT NOT NULL,
  confidence TEXT NOT NULL DEFAULT 'tentative',
  observation_count INTEGER NOT NULL DEFAULT 1,
  first_seen_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  source_excerpt TEXT,
  app_name TEXT,
  UNIQUE(person_id, fact_type, value COLLATE NOCASE)
);
CREATE INDEX IF NOT EXISTS idx_person_facts_person ON person_facts(person_id, fact_type);
CREATE TABLE IF NOT EXISTS person_fact_observations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  fact_id INTEGER NOT NULL REFERENCES person_facts(id),
  conversation_id TEXT NOT NULL,
  app_name TEXT,
  excerpt TEXT,
  seen_at INTEGER NOT NULL,
  UNIQUE(fact_id, conversation_id)
);
CREATE INDEX IF NOT EXISTS idx_person_fact_obs ON person_fact_observations(fact_id);
CREATE TABLE IF NOT EXISTS person_fact_rejections (
  person_id TEXT NOT NULL,
  fact_type TEXT NOT NULL,
  value TEXT NOT NULL,
  rejected_at INTEGER NOT NULL,
  UNIQUE(person_id, fact_type, value COLLATE NOCASE)
);
CREATE TABLE IF NOT EXISTS token_usage (
  day TEXT NOT NULL,
  engine TEXT NOT NULL,
  purpose TEXT NOT NULL,
  input_tokens INTEGER NOT NULL DEFAULT 0,
  output_tokens INTEGER NOT NULL DEFAULT 0,
  calls INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (day, engine, purpose)
);
CREATE TABLE IF NOT EXISTS daily_stats (
  date TEXT PRIMARY KEY,
  tasks_completed INTEGER NOT NULL DEFAULT 0,
  avg_response_time_ms INTEGER,
  coworking_minutes REAL NOT NULL DEFAULT 0,
  corrections_count INTEGER NOT NULL DEFAULT 0,
  minutes_by_kind_json TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE IF NOT EXISTS ask_events (
  ts_utc INTEGER NOT NULL,
  latency_ms INTEGER NOT NULL
);
)";

// ---- step 5 ----
constexpr const char* kTasks = R"(
CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY,
  description TEXT NOT NULL,
  source_event_id INTEGER REFERENCES events(id),
  source_session_id TEXT REFERENCES sessions(id),
  source_app_name TEXT NOT NULL,
  source_window_title TEXT,
  source_snippet TEXT NOT NULL,
  deadline_ts INTEGER,
  deadline_label TEXT,
  status TEXT NOT NULL DEFAULT 'open',
  confidence TEXT NOT NULL,
  reasoning TEXT,
  created_at INTEGER NOT NULL,
  also_needs_reply INTEGER NOT NULL DEFAULT 0,
  snoozed_until INTEGER,
  last_reminded_at INTEGER,
  reminder_count INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_tasks_status ON tasks(status);
CREATE INDEX IF NOT EXISTS idx_tasks_deadline ON tasks(deadline_ts);
)";

// ---- step 6 ----
constexpr const char* kTraining = R"(
CREATE TABLE IF NOT EXISTS mail_classifier_examples (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  embedding BLOB NOT NULL,
  label TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS merge_verdicts (
  pair_key TEXT NOT NULL,
  prompt_version TEXT NOT NULL DEFAULT '',
  same INTEGER NOT NULL,
  decided_at INTEGER NOT NULL,
  PRIMARY KEY (pair_key, prompt_version)
);
CREATE TABLE IF NOT EXISTS mail_noise_cache (
  sender TEXT NOT NULL,
  simhash INTEGER NOT NULL,
  seen_at INTEGER NOT NULL,
  prompt_version TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (sender, simhash)
);
CREATE INDEX IF NOT EXISTS idx_mail_noise_sender ON mail_noise_cache(sender, seen_at);
CREATE TABLE IF NOT EXISTS training_examples (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  app_name TEXT,
  conversation_id TEXT,
  task_id TEXT,
  input_json TEXT NOT NULL,
  model_output TEXT,
  model_id TEXT,
  prompt_version TEXT,
  trace_json TEXT,
  label_json TEXT NOT NULL,
  label_source TEXT NOT NULL,
  provenance TEXT,
  created_at INTEGER NOT NULL,
  split TEXT NOT NULL DEFAULT 'train'
);
)";
// A training_examples table made before `split` existed gains it here, not
// only at step 53: the index on it below would otherwise stop every start
// of such a database.
constexpr const char* kTrainingIndexes = R"(
CREATE INDEX IF NOT EXISTS idx_training_kind ON training_examples(kind, created_at);
CREATE INDEX IF NOT EXISTS idx_training_split ON training_examples(split, kind);
CREATE INDEX IF NOT EXISTS idx_training_source ON training_examples(label_source);
)";

// ---- step 7 ----
constexpr const char* kMailItems = R"(
CREATE TABLE IF NOT EXISTS mail_items (
  id TEXT PRIMARY KEY,
  source_event_id INTEGER REFERENCES events(id),
  app_name TEXT NOT NULL,
  account_id TEXT,
  category TEXT NOT NULL,
  sender TEXT NOT NULL,
  summary TEXT NOT NULL,
  raw_excerpt TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  seen_at INTEGER,
  state TEXT NOT NULL DEFAULT 'pending',
  remind_at INTEGER,
  resolve_watch_sender TEXT,
  resolve_watch_topic TEXT,
  resolved_at INTEGER,
  resolved_reason TEXT,
  promoted_task_id TEXT REFERENCES tasks(id),
  event_ts INTEGER
);
CREATE INDEX IF NOT EXISTS idx_mail_items_state ON mail_items(state);
CREATE INDEX IF NOT EXISTS idx_mail_items_seen ON mail_items(state, seen_at);
)";

// ---- step 8 ----
constexpr const char* kMailResolveChecks = R"(
CREATE TABLE IF NOT EXISTS mail_resolve_checks (
  item_id TEXT NOT NULL,
  mail_key TEXT NOT NULL,
  resolves INTEGER NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (item_id, mail_key)
);
)";

// ---- step 10 ----
constexpr const char* kMeetingNotes = R"(
CREATE TABLE IF NOT EXISTS meeting_notes (
  id TEXT PRIMARY KEY,
  service TEXT NOT NULL,
  title TEXT,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  transcript TEXT NOT NULL DEFAULT '',
  summary TEXT,
  dropped INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_meeting_notes_started ON meeting_notes(started_at DESC);
)";

// ---- step 11 ----
constexpr const char* kNimboNotes = R"(
CREATE TABLE IF NOT EXISTS nimbo_notes (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL,
  origin TEXT NOT NULL DEFAULT 'spoken',
  session_id TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_nimbo_notes_created ON nimbo_notes(created_at DESC);
)";

// ---- step 12 ----
constexpr const char* kRedactions = R"(
CREATE TABLE IF NOT EXISTS redactions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  label TEXT NOT NULL,
  app_name TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_redactions_created ON redactions(created_at DESC);
)";

// ---- step 14 ----
constexpr const char* kMailIgnoredSenders = R"(
CREATE TABLE IF NOT EXISTS mail_ignored_senders (
  id TEXT PRIMARY KEY,
  pattern TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)";

// ---- step 15: jobs, conversations and review signals ----
constexpr const char* kJobsConversations = R"(
CREATE TABLE IF NOT EXISTS jobs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued',
  attempts INTEGER NOT NULL DEFAULT 0,
  run_after INTEGER NOT NULL,
  priority INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_jobs_status_run ON jobs(status, run_after);
CREATE TABLE IF NOT EXISTS conversations (
  id TEXT PRIMARY KEY,
  app_name TEXT NOT NULL,
  thread_key TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  url TEXT,
  message_count INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_message_at INTEGER NOT NULL,
  last_extraction_ts INTEGER NOT NULL DEFAULT 0,
  is_group INTEGER,
  is_business INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conversation_id TEXT NOT NULL REFERENCES conversations(id),
  sender TEXT,
  direction TEXT NOT NULL,
  text TEXT NOT NULL,
  text_hash TEXT NOT NULL,
  ts_utc INTEGER NOT NULL,
  source_event_id INTEGER,
  mentions_me INTEGER NOT NULL DEFAULT 0,
  reply_to_text TEXT,
  ts_is_real INTEGER NOT NULL DEFAULT 1,
  UNIQUE(conversation_id, text_hash)
);
CREATE INDEX IF NOT EXISTS idx_messages_conv_ts ON messages(conversation_id, ts_utc);
CREATE INDEX IF NOT EXISTS idx_conversations_last ON conversations(last_message_at);
CREATE TABLE IF NOT EXISTS review_signals (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  task_id TEXT NOT NULL,
  description TEXT NOT NULL,
  evidence TEXT,
  source_app_name TEXT,
  source_window_title TEXT,
  reasoning TEXT,
  created_at INTEGER NOT NULL,
  reviewed INTEGER NOT NULL DEFAULT 0
);
)";

// ---- step 18 ----
constexpr const char* kPersonIndexes = R"(
CREATE INDEX IF NOT EXISTS idx_tasks_person ON tasks(person_id, status);
CREATE INDEX IF NOT EXISTS idx_messages_person ON messages(person_id, ts_utc);
)";

// ---- step 19: the two updates run at every start ----
constexpr const char* kBriefing = R"(
UPDATE world_entities SET status_since = updated_at WHERE status_since IS NULL AND status IS NOT NULL;
UPDATE world_entities SET origin = 'thread' WHERE origin IS NULL AND learned_from IS NOT NULL;
CREATE TABLE IF NOT EXISTS settled_statuses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  status TEXT NOT NULL,
  settled_at INTEGER NOT NULL,
  via TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_settled_statuses_name ON settled_statuses(name COLLATE NOCASE, settled_at DESC);
CREATE TABLE IF NOT EXISTS briefing_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  briefed_at INTEGER NOT NULL,
  channel TEXT NOT NULL,
  item_kind TEXT NOT NULL,
  item_key TEXT NOT NULL,
  task_id TEXT,
  person_id TEXT,
  score REAL NOT NULL,
  reasons TEXT NOT NULL,
  acted_at INTEGER,
  outcome TEXT
);
CREATE INDEX IF NOT EXISTS idx_briefing_items_key ON briefing_items(item_key, briefed_at DESC);
CREATE INDEX IF NOT EXISTS idx_briefing_items_open ON briefing_items(acted_at, briefed_at);
CREATE INDEX IF NOT EXISTS idx_tasks_closed ON tasks(status, completed_at);
CREATE INDEX IF NOT EXISTS idx_world_events_kind_ts ON world_events(kind, ts);
)";

// ---- step 35 ----
constexpr const char* kHelperCards = R"(
CREATE TABLE IF NOT EXISTS helper_cards (
  id TEXT PRIMARY KEY,
  note_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  say TEXT,
  sources TEXT NOT NULL DEFAULT '',
  confidence REAL NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
)";

// ---- step 36 ----
constexpr const char* kGoogle = R"(
CREATE TABLE IF NOT EXISTS google_calendar_events (
  id TEXT PRIMARY KEY,
  calendar_id TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  location TEXT NOT NULL DEFAULT '',
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  all_day INTEGER NOT NULL DEFAULT 0,
  attendees TEXT NOT NULL DEFAULT '',
  organizer TEXT NOT NULL DEFAULT '',
  meet_link TEXT,
  html_link TEXT,
  my_response TEXT,
  updated_ms INTEGER NOT NULL,
  indexed_hash TEXT
);
CREATE INDEX IF NOT EXISTS gcal_start ON google_calendar_events(start_ms);
CREATE TABLE IF NOT EXISTS google_drive_files (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  mime TEXT NOT NULL,
  modified_ms INTEGER NOT NULL,
  owners TEXT NOT NULL DEFAULT '',
  link TEXT,
  text TEXT NOT NULL DEFAULT '',
  indexed_hash TEXT
);
CREATE TABLE IF NOT EXISTS google_contacts (
  resource TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  emails TEXT NOT NULL DEFAULT '',
  phones TEXT NOT NULL DEFAULT '',
  org TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  birthday TEXT NOT NULL DEFAULT '',
  other INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS gcontacts_name ON google_contacts(name COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS google_gmail_seen (
  message_id TEXT PRIMARY KEY,
  thread_id TEXT NOT NULL,
  event_id INTEGER,
  ts INTEGER NOT NULL
);
)";

// ---- step 37 ----
constexpr const char* kSupermemory = R"(
CREATE TABLE IF NOT EXISTS supermemory_docs (
  key TEXT PRIMARY KEY,
  namespace TEXT NOT NULL,
  doc_id TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL DEFAULT '',
  url TEXT,
  updated_ms INTEGER NOT NULL,
  text_hash TEXT NOT NULL,
  seen_ms INTEGER NOT NULL,
  learned_hash TEXT
);
CREATE INDEX IF NOT EXISTS smdoc_ns ON supermemory_docs(namespace);
CREATE TABLE IF NOT EXISTS supermemory_doc_parts (
  id TEXT PRIMARY KEY,
  doc_key TEXT NOT NULL,
  n INTEGER NOT NULL,
  text TEXT NOT NULL,
  indexed_hash TEXT
);
CREATE INDEX IF NOT EXISTS smpart_doc ON supermemory_doc_parts(doc_key);
CREATE TABLE IF NOT EXISTS supermemory_pushed (
  id TEXT PRIMARY KEY,
  hash TEXT NOT NULL,
  pushed_ms INTEGER NOT NULL
);
)";

// ---- step 39 ----
constexpr const char* kResearch = R"(
CREATE TABLE IF NOT EXISTS person_research (
  key TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  email TEXT,
  summary TEXT NOT NULL,
  sources TEXT NOT NULL DEFAULT '[]',
  researched_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS person_identities (
  person_key TEXT NOT NULL,
  kind TEXT NOT NULL,
  value TEXT NOT NULL,
  source TEXT NOT NULL,
  seen_at INTEGER NOT NULL,
  UNIQUE(person_key, kind, value)
);
CREATE TABLE IF NOT EXISTS calendly_bookings (
  uri TEXT PRIMARY KEY,
  invitee TEXT NOT NULL,
  email TEXT,
  event_name TEXT NOT NULL,
  start_ts INTEGER NOT NULL,
  join_url TEXT,
  answers TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS meeting_briefs (
  task_id TEXT PRIMARY KEY,
  message TEXT NOT NULL,
  chat_id TEXT,
  created_at INTEGER NOT NULL,
  seen_at INTEGER
);
)";

// ---- step 40 ----
constexpr const char* kSituations = R"(
CREATE TABLE IF NOT EXISTS situations (
  person_id TEXT PRIMARY KEY,
  summary TEXT NOT NULL DEFAULT '',
  story_hash TEXT NOT NULL DEFAULT '',
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS situation_next (
  id TEXT PRIMARY KEY,
  person TEXT NOT NULL,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  why TEXT NOT NULL DEFAULT '',
  quote TEXT NOT NULL DEFAULT '',
  quote_source TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'open'
);
CREATE INDEX IF NOT EXISTS idx_situation_next_person ON situation_next(person, state);
CREATE TABLE IF NOT EXISTS situation_runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id TEXT NOT NULL,
  at INTEGER NOT NULL,
  "trigger" TEXT NOT NULL,
  story_chars INTEGER NOT NULL,
  decision TEXT NOT NULL DEFAULT '',
  applied TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_situation_runs_person ON situation_runs(person_id, at);
)";

// ---- step 41 (the columns moment and undo_json are added after) ----
constexpr const char* kCheckins = R"(
CREATE TABLE IF NOT EXISTS checkins (
  task_id TEXT PRIMARY KEY,
  is_event INTEGER NOT NULL,
  nudge TEXT NOT NULL DEFAULT '',
  back_nudge TEXT NOT NULL DEFAULT '',
  question TEXT NOT NULL DEFAULT '',
  deadline_ts INTEGER,
  state TEXT NOT NULL DEFAULT 'waiting',
  evidence_at INTEGER,
  asked_at INTEGER,
  ask_count INTEGER NOT NULL DEFAULT 0,
  judged_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_checkins_state ON checkins(state);
)";

// ---- step 42 ----
constexpr const char* kReadyItems = R"(
CREATE TABLE IF NOT EXISTS ready_items (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  ref_key TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  why TEXT NOT NULL,
  source TEXT NOT NULL,
  contact TEXT,
  chat_id TEXT,
  action TEXT,
  quotes TEXT NOT NULL DEFAULT '[]',
  state TEXT NOT NULL DEFAULT 'ready',
  later_until INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS ready_items_state ON ready_items(state, created_at);
)";

// ---- step 43 ----
constexpr const char* kPersonCards = R"(
CREATE TABLE IF NOT EXISTS person_cards (
  person_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  summary TEXT NOT NULL,
  evidence TEXT NOT NULL DEFAULT '[]',
  built_at INTEGER NOT NULL
);
)";

// ---- step 44 ----
constexpr const char* kOfferLog = R"(
CREATE TABLE IF NOT EXISTS offer_log (
  id TEXT PRIMARY KEY,
  moment TEXT NOT NULL,
  key TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT '',
  person TEXT,
  offer TEXT,
  state TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  decided_at INTEGER,
  UNIQUE(moment, key)
);
CREATE INDEX IF NOT EXISTS offer_log_decided ON offer_log(state, decided_at);
)";

// ---- step 45 ----
constexpr const char* kVocab = R"(
CREATE TABLE IF NOT EXISTS vocab (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  heard TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL,
  count INTEGER NOT NULL DEFAULT 1,
  apps TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL DEFAULT 'on',
  created_at INTEGER NOT NULL,
  last_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS vocab_key ON vocab(kind, lower(heard), lower(text));
CREATE TABLE IF NOT EXISTS dictation_fixes (
  at INTEGER NOT NULL,
  fixed INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS dictation_fixes_at ON dictation_fixes(at);
)";

// ---- step 46 (six columns of voice_drafts are added after) ----
constexpr const char* kVoice = R"(
CREATE TABLE IF NOT EXISTS voice_drafts (
  id TEXT PRIMARY KEY,
  batch TEXT NOT NULL,
  at INTEGER NOT NULL,
  purpose TEXT NOT NULL,
  app TEXT NOT NULL,
  thread TEXT NOT NULL DEFAULT '',
  text TEXT NOT NULL,
  score INTEGER NOT NULL DEFAULT 0,
  sent_text TEXT,
  sent_score INTEGER,
  outcome TEXT NOT NULL DEFAULT 'waiting'
);
CREATE INDEX IF NOT EXISTS voice_drafts_at ON voice_drafts(at);
CREATE TABLE IF NOT EXISTS voice_lessons (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  app TEXT NOT NULL DEFAULT '',
  thread TEXT NOT NULL DEFAULT '',
  count INTEGER NOT NULL DEFAULT 1,
  state TEXT NOT NULL DEFAULT 'on',
  created_at INTEGER NOT NULL,
  last_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS voice_lessons_key ON voice_lessons(kind, lower(text), lower(app), lower(thread));
)";

// ---- step 48: the ledger; rows that held the app's own system prompt are
// not the user's data and are removed at every start ----
constexpr const char* kEgress = R"(
CREATE TABLE IF NOT EXISTS egress_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at INTEGER NOT NULL,
  purpose TEXT NOT NULL,
  label TEXT NOT NULL,
  destination TEXT NOT NULL,
  kind TEXT NOT NULL,
  chars INTEGER NOT NULL DEFAULT 0,
  seconds REAL NOT NULL DEFAULT 0,
  body TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_egress_at ON egress_log(at DESC);
DELETE FROM egress_log WHERE body LIKE 'SYSTEM: %';
)";

// ---- step 49 ----
constexpr const char* kModelAnswers = R"(
CREATE TABLE IF NOT EXISTS model_answers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  purpose TEXT NOT NULL,
  model_asked TEXT NOT NULL,
  model_answered TEXT NOT NULL,
  system_sha TEXT NOT NULL,
  user_prompt TEXT NOT NULL,
  response TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  prompt_tokens INTEGER NOT NULL DEFAULT 0,
  cached_tokens INTEGER NOT NULL DEFAULT 0,
  completion_tokens INTEGER NOT NULL DEFAULT 0,
  reasoning_tokens INTEGER NOT NULL DEFAULT 0,
  latency_ms INTEGER NOT NULL DEFAULT 0,
  ok INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_model_answers_purpose ON model_answers(purpose, at_ms);
)";

// ---- step 50 ----
constexpr const char* kVoiceTurns = R"(
CREATE TABLE IF NOT EXISTS voice_turns (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL,
  at INTEGER NOT NULL,
  waited_ms INTEGER NOT NULL,
  total_ms INTEGER NOT NULL,
  think_ms INTEGER NOT NULL,
  speak_ms INTEGER NOT NULL,
  tool_calls INTEGER NOT NULL DEFAULT 0,
  filler INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_voice_turns_at ON voice_turns(at);
)";

// ---- step 51 ----
constexpr const char* kUsageMarks = R"(
CREATE TABLE IF NOT EXISTS usage_marks (
  kind TEXT NOT NULL,
  at INTEGER NOT NULL
);
)";

// ---- step 59 ----
constexpr const char* kZdicts = R"(
CREATE TABLE IF NOT EXISTS zdicts (
  id INTEGER PRIMARY KEY,
  bytes BLOB NOT NULL,
  created_at INTEGER NOT NULL
);
)";

// ---- step 68: indexes the job queue and the retention purge need. The
// claim reads due jobs in priority order and stops at the first; the
// duplicate checks look jobs up by kind and payload; the batch claim reads
// one kind's due jobs; deleting an event checks the two tables that may
// name it. Without them each of these scans its whole table. ----
constexpr const char* kQueueIndexes = R"(
CREATE INDEX IF NOT EXISTS idx_jobs_claim ON jobs(status, priority DESC, run_after);
CREATE INDEX IF NOT EXISTS idx_jobs_kind_payload ON jobs(kind, payload, status);
CREATE INDEX IF NOT EXISTS idx_jobs_status_kind_run ON jobs(status, kind, run_after);
CREATE INDEX IF NOT EXISTS idx_tasks_source_event ON tasks(source_event_id);
CREATE INDEX IF NOT EXISTS idx_mail_items_source_event ON mail_items(source_event_id);
)";

// ---- step 69: indexes the usage figures need. A day's figures count
// each kind of usage mark and the loops created in the day; without them
// each count scans the whole table, which grows by a mark every few
// minutes for as long as the program runs. ----
constexpr const char* kUsageIndexes = R"(
CREATE INDEX IF NOT EXISTS idx_usage_marks_kind_at ON usage_marks(kind, at);
CREATE INDEX IF NOT EXISTS idx_tasks_created ON tasks(created_at);
)";

// ---- step 70: the message time index. The dossier's booking-link
// searches read two weeks of messages; without it each reads them all
// while it holds the connection. ----
constexpr const char* kMessageTimeIndex = R"(
CREATE INDEX IF NOT EXISTS idx_messages_ts ON messages(ts_utc);
)";

// ---- step 71: the index of events not yet embedded. A question about a
// period and the embedding backfill look for them; once nearly everything
// is embedded, the time index alone made each look read every event of the
// period while it held the connection. It holds only what is waiting. ----
constexpr const char* kUnembeddedIndex = R"(
CREATE INDEX IF NOT EXISTS idx_events_unembedded ON events(ts_utc) WHERE embedded_at IS NULL;
)";

// ---- step 72: the count of events holding each word of the full-text
// index, for spelling suggestions: the index's own vocabulary walks a
// word's whole list of rows at every read. ----
constexpr const char* kEventTerms = R"(
CREATE TABLE IF NOT EXISTS event_terms (
  term TEXT PRIMARY KEY,
  docs INTEGER NOT NULL
) WITHOUT ROWID;
)";

// ---- step 73: the counts are kept by temporary triggers on the program's
// own connection, which read the words through the index's tokenizer (a
// function only the program has). Step 72's triggers called it from the
// file, so no other tool could write events. The file keeps plain triggers
// that number the writes to events under the same conditions; the
// program's triggers number the writes they counted, and at each opening a
// difference means someone else wrote events and the counts are redone.
// Step 72's triggers kept the counts exact, so they carry over. ----
constexpr const char* kEventTermsWrites = R"(
DROP TRIGGER IF EXISTS event_terms_ai;
DROP TRIGGER IF EXISTS event_terms_ad;
DROP TRIGGER IF EXISTS event_terms_au;
CREATE TABLE IF NOT EXISTS event_terms_writes (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  writes INTEGER NOT NULL,
  counted INTEGER NOT NULL
);
INSERT INTO event_terms_writes (id, writes, counted) VALUES (1, 0, 0) ON CONFLICT(id) DO NOTHING;
CREATE TRIGGER IF NOT EXISTS event_terms_written_ai AFTER INSERT ON events BEGIN
  UPDATE event_terms_writes SET writes = writes + 1;
END;
CREATE TRIGGER IF NOT EXISTS event_terms_written_ad AFTER DELETE ON events BEGIN
  UPDATE event_terms_writes SET writes = writes + 1;
END;
CREATE TRIGGER IF NOT EXISTS event_terms_written_au AFTER UPDATE OF content, app_name, window_title ON events
WHEN new.content_z IS NULL AND old.content_z IS NULL BEGIN
  UPDATE event_terms_writes SET writes = writes + 1;
END;
)";
// The counts redone from the index, the writes marked counted and the
// marker set together.
constexpr const char* kEventTermsCount = R"(
DELETE FROM event_terms;
INSERT INTO event_terms (term, docs) SELECT term, doc FROM events_fts_vocab WHERE doc > 0;
INSERT INTO event_terms_writes (id, writes, counted) VALUES (1, 0, 0)
  ON CONFLICT(id) DO UPDATE SET counted = writes;
INSERT INTO settings (key, value) VALUES ('event_terms_counted_v1', 'true')
  ON CONFLICT(key) DO UPDATE SET value = excluded.value;
)";

// ---- step 74: the index of events read from a web page, by time. The
// reads of recent pages look at a month or two weeks of them; through the
// time index alone each read every event of the span while it held the
// connection, though few come from a page. ----
constexpr const char* kPageTimeIndex = R"(
CREATE INDEX IF NOT EXISTS idx_events_page_ts ON events(ts_utc) WHERE page_url IS NOT NULL;
)";

// ---- step 61 ----
constexpr const char* kProcedures = R"(
CREATE TABLE IF NOT EXISTS procedures (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  scope TEXT NOT NULL DEFAULT '',
  person_id TEXT REFERENCES people(id),
  title TEXT NOT NULL,
  body TEXT NOT NULL DEFAULT '',
  steps TEXT NOT NULL DEFAULT '[]',
  "trigger" TEXT NOT NULL DEFAULT '',
  confidence TEXT NOT NULL DEFAULT 'tentative',
  status TEXT NOT NULL DEFAULT 'active',
  origin TEXT NOT NULL DEFAULT 'learned',
  support INTEGER NOT NULL DEFAULT 0,
  against INTEGER NOT NULL DEFAULT 0,
  days_seen INTEGER NOT NULL DEFAULT 0,
  uses INTEGER NOT NULL DEFAULT 0,
  last_used_at INTEGER,
  first_seen_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  retired_reason TEXT,
  embedding BLOB
);
CREATE INDEX IF NOT EXISTS idx_procedures_status ON procedures(status, kind);
CREATE TABLE IF NOT EXISTS procedure_evidence (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  procedure_id TEXT NOT NULL REFERENCES procedures(id),
  stance TEXT NOT NULL DEFAULT 'for',
  source_kind TEXT NOT NULL,
  source_id TEXT NOT NULL,
  person_id TEXT,
  excerpt TEXT NOT NULL DEFAULT '',
  seen_at INTEGER NOT NULL,
  UNIQUE(procedure_id, source_kind, source_id)
);
CREATE INDEX IF NOT EXISTS idx_procedure_evidence_source ON procedure_evidence(source_kind, source_id);
CREATE INDEX IF NOT EXISTS idx_procedure_evidence_person ON procedure_evidence(person_id);
CREATE TABLE IF NOT EXISTS procedure_uses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  procedure_id TEXT NOT NULL REFERENCES procedures(id),
  surface TEXT NOT NULL,
  used_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_procedure_uses_at ON procedure_uses(used_at);
)";

// ---- step 62 (liked and headline are added after) ----
constexpr const char* kSocial = R"(
CREATE TABLE IF NOT EXISTS social_posts (
  id TEXT PRIMARY KEY,
  platform TEXT NOT NULL,
  url TEXT NOT NULL,
  handle TEXT NOT NULL,
  author TEXT NOT NULL DEFAULT '',
  verified INTEGER NOT NULL DEFAULT 0,
  text TEXT NOT NULL DEFAULT '',
  truncated INTEGER NOT NULL DEFAULT 0,
  replying_to TEXT,
  posted_at INTEGER,
  posted_precision TEXT NOT NULL DEFAULT 'day',
  replies INTEGER,
  reposts INTEGER,
  likes INTEGER,
  bookmarks INTEGER,
  views INTEGER,
  media TEXT NOT NULL DEFAULT '[]',
  card TEXT,
  quoted_handle TEXT,
  quoted_text TEXT,
  reposted_by TEXT,
  -- Seen in the reader's bookmarks: the strongest signal of
  -- what they want to see again.
  bookmarked INTEGER NOT NULL DEFAULT 0,
  is_mine INTEGER NOT NULL DEFAULT 0,
  first_seen_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  last_surface TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_social_posts_handle ON social_posts(handle);
CREATE TABLE IF NOT EXISTS social_sightings (
  post_id TEXT NOT NULL,
  surface TEXT NOT NULL,
  day TEXT NOT NULL,
  seen_at INTEGER NOT NULL,
  UNIQUE(post_id, surface, day)
);
CREATE TABLE IF NOT EXISTS collections (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS collection_posts (
  collection_id TEXT NOT NULL,
  post_id TEXT NOT NULL,
  added_at INTEGER NOT NULL,
  UNIQUE(collection_id, post_id)
);
)";

// ---- step 63 ----
constexpr const char* kSnapshots = R"(
CREATE TABLE IF NOT EXISTS social_post_snapshots (
  post_id TEXT NOT NULL,
  seen_at INTEGER NOT NULL,
  -- Minutes since it was posted, when the post time is known
  -- to the minute or the hour; NULL otherwise.
  age_min INTEGER,
  replies INTEGER,
  reposts INTEGER,
  likes INTEGER,
  bookmarks INTEGER,
  views INTEGER
);
CREATE INDEX IF NOT EXISTS idx_social_snapshots_post ON social_post_snapshots(post_id, seen_at);
)";

// ---- step 64 (post_id, platform and origin are added after) ----
constexpr const char* kDrafts = R"(
CREATE TABLE IF NOT EXISTS drafts (
  id TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL,
  topic TEXT NOT NULL,
  skills TEXT NOT NULL DEFAULT '[]',
  format TEXT NOT NULL DEFAULT 'single',
  angle TEXT NOT NULL DEFAULT '',
  parts TEXT NOT NULL DEFAULT '[]',
  first_reply TEXT NOT NULL DEFAULT '',
  media TEXT NOT NULL DEFAULT '',
  uses TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'draft',  -- draft | posted | discarded
  final_text TEXT,
  posted_at INTEGER
);
)";

// ---- step 65 ----
constexpr const char* kSkills = R"(
CREATE TABLE IF NOT EXISTS skills (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  folder TEXT NOT NULL,
  -- What it was compiled from: kind, key and label, as JSON.
  source TEXT NOT NULL DEFAULT '{}',
  version INTEGER NOT NULL DEFAULT 1,
  posts INTEGER NOT NULL DEFAULT 0,
  compiled_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)";

// ---- step 66 ----
constexpr const char* kPortraitTraits = R"(
CREATE TABLE IF NOT EXISTS portrait_traits (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  statement TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  strength TEXT NOT NULL DEFAULT 'moderate',
  confidence TEXT NOT NULL DEFAULT 'inferred',
  status TEXT NOT NULL DEFAULT 'active',
  person_id TEXT REFERENCES people(id),
  evidence TEXT NOT NULL DEFAULT '[]',
  times_seen INTEGER NOT NULL DEFAULT 1,
  first_seen_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  retired_reason TEXT
);
)";

// Step 3: fills the index once for events stored before it existed.
void fts_backfill(sqlite3* conn) {
  auto marker = sql::query_text(conn, "SELECT value FROM settings WHERE key = 'fts_backfilled_v1'");
  if (marker && *marker && **marker == "true") return;
  if (auto r = sql::exec(conn,
                         "INSERT INTO events_fts(rowid, content, app_name, window_title) "
                         "SELECT id, content, app_name, window_title FROM events");
      !r)
    die("failed to backfill events_fts", r.error());
  // The index changed under the word counts: they are counted again.
  ignored_batch(conn, "DELETE FROM settings WHERE key = 'event_terms_counted_v1'");
  if (auto r = sql::exec(conn,
                         "INSERT INTO settings (key, value) VALUES ('fts_backfilled_v1', 'true')\n"
                         "  ON CONFLICT(key) DO UPDATE SET value = excluded.value");
      !r)
    die("failed to record fts_backfilled_v1 setting", r.error());
  vlog::info("storage", "events_fts: one-time backfill complete");
}

// The engine merges the index's segments inside the commit of a write (its
// automerge, every few thousand events a merge of a third of a second under
// the database lock). Writes only add segments here; the housekeeping pass
// merges them (Storage::merge_fts), or a capture's thread after its hold
// once many captures went unmerged. The engine's crisis merge (of a whole
// level, inside a commit) stays only as the last bound, for when neither
// runs: past the captures' own bound, and low enough that two full levels
// stay under the engine's limit of 2,000 segments. Set only when they
// differ, so an opening writes nothing.
constexpr int kCrisisSegments = 640;

void fts_merges_off_the_write(sqlite3* conn) {
  const std::string want = fmt::format("0,{}", kCrisisSegments);
  auto now = sql::query_text(conn,
                             "SELECT coalesce((SELECT v FROM events_fts_config WHERE k = 'automerge'), '') || ',' || "
                             "coalesce((SELECT v FROM events_fts_config WHERE k = 'crisismerge'), '')");
  if (now && *now && **now == want) return;
  ignored_atomic(conn, fmt::format("INSERT INTO events_fts(events_fts, rank) VALUES('automerge', 0);\n"
                                   "INSERT INTO events_fts(events_fts, rank) VALUES('crisismerge', {});",
                                   kCrisisSegments)
                           .c_str());
}

// Whether the file has step 73's triggers and none of step 72's.
bool writes_numbered(sqlite3* conn) {
  auto n = sql::query_text(conn,
                           "SELECT sum(name LIKE 'event_terms_written_%') || ',' || sum(name NOT LIKE "
                           "'event_terms_written_%') FROM sqlite_master WHERE type = 'trigger' AND name IN "
                           "('event_terms_written_ai', 'event_terms_written_ad', 'event_terms_written_au', "
                           "'event_terms_ai', 'event_terms_ad', 'event_terms_au')");
  return n && *n && **n == "3,0";
}

// Steps 72 and 73, then the program's own triggers. The counts are redone
// when the marker is unset (a first opening, or an index filled outside
// the triggers) or when events were written without the program's
// triggers. A failure leaves the marker unset: the suggestions then read
// the index's own vocabulary, and the next start tries again.
void event_terms_count(sqlite3* conn) {
  ignored_batch(conn, kEventTerms);                                         // 72
  if (!writes_numbered(conn)) ignored_atomic(conn, kEventTermsWrites);      // 73
  // Until step 73 lands, step 72's triggers (if any) go on counting.
  if (!writes_numbered(conn)) return;
  if (!count_event_terms_here(conn)) {
    ignored_batch(conn, "DELETE FROM settings WHERE key = 'event_terms_counted_v1'");
    return;
  }
  const bool was_counted = event_terms_counted(conn);
  auto level = sql::query_text(conn, "SELECT writes = counted FROM event_terms_writes WHERE id = 1");
  if (was_counted && level && *level && **level == "1") return;
  // Counted again after set-up (storage::recount_event_terms): at a million
  // events the whole count took seconds here, before the window could paint.
  auto pending = sql::query_text(conn, "SELECT 1 FROM settings WHERE key = 'event_terms_recount_after'");
  if (pending && *pending) {
    // Written from outside again since it began: what it counted may be
    // behind now, so it begins again.
    if (!level || !*level || **level != "1")
      ignored_batch(conn, "UPDATE settings SET value = '' WHERE key = 'event_terms_recount_after'");
    return;
  }
  if (was_counted) {
    ignored_atomic(conn, R"(
DELETE FROM settings WHERE key = 'event_terms_counted_v1';
INSERT INTO settings (key, value) VALUES ('event_terms_recount_after', '')
  ON CONFLICT(key) DO UPDATE SET value = excluded.value;
)");
    vlog::info("storage", "event_terms: events were written from outside the program; the words are counted again "
                          "after set-up");
    return;
  }
  ignored_batch(conn, "DELETE FROM settings WHERE key = 'event_terms_counted_v1'");
  ignored_atomic(conn, kEventTermsCount);
  if (!event_terms_counted(conn)) return;
  auto words = sql::query_text(conn, "SELECT count(*) FROM event_terms");
  const std::string n = words && *words ? **words : "?";
  if (n != "0")
    vlog::info("storage", "event_terms: one-time count of {} words complete", n);
}

// Step 67: rebuilds the leisure sightings once from the episodes. A failure
// leaves the marker unset, so the next start tries again.
void leisure_recount(sqlite3* conn) {
  auto marker = sql::query_text(conn, "SELECT value FROM settings WHERE key = 'leisure_recounted_v2'");
  if (marker && *marker) return;
  ignored_atomic(conn, R"(
DELETE FROM leisure_sightings;
INSERT INTO leisure_sightings (subject, context, seen_count, first_seen_at, last_seen_at)
SELECT trim(subject), title,
       COUNT(DISTINCT date(started_at / 1000, 'unixepoch', 'localtime')),
       MIN(started_at), MAX(started_at)
FROM episodes
WHERE activity = 'leisure' AND subject IS NOT NULL AND trim(subject) <> ''
  AND ended_at - started_at >= 120000
GROUP BY trim(subject) COLLATE NOCASE;
INSERT INTO settings (key, value) VALUES ('leisure_recounted_v2', 'true')
  ON CONFLICT(key) DO UPDATE SET value = excluded.value;
)");
}

}  // namespace

void add_column(sqlite3* conn, std::string_view table, std::string_view column_def) {
  auto r = sql::exec(conn, fmt::format("ALTER TABLE {} ADD COLUMN {}", table, column_def).c_str());
  if (r || r.error().find("duplicate column name") != std::string::npos) return;
  vfatal::fatal(fmt::format("failed to add column `{}` to `{}`: {}", column_def, table, r.error()));
}

void init_schema(sqlite3* conn) {
  // The word-count triggers call it: step 72's, which a file keeps until
  // step 73, while the repairs below may already write events.
  register_event_terms(conn);
  fatal_batch(conn, kCore, "failed to initialize schema");                                      // 1
  fatal_batch(conn, kFts, "failed to initialize events_fts");                                   // 2
  fts_backfill(conn);                                                                           // 3
  fts_merges_off_the_write(conn);  // at every opening, as a file may predate it
  fatal_batch(conn, kSessions, "failed to initialize sessions/dashboard schema");               // 4
  fatal_batch(conn, kTasks, "failed to create tasks schema");                                   // 5
  fatal_batch(conn, kTraining, "failed to create training_examples schema");                    // 6
  add_column(conn, "training_examples", "split TEXT NOT NULL DEFAULT ''");
  fatal_batch(conn, kTrainingIndexes, "failed to create training_examples schema");
  fatal_batch(conn, kMailItems, "failed to create mail_items schema");                          // 7
  fatal_batch(conn, kMailResolveChecks, "failed to create mail_resolve_checks schema");         // 8
  tolerant_adds(conn, {{"mail_items", "event_ts INTEGER"},                                      // 9
                       {"mail_items", "site TEXT"},
                       {"mail_items", "from_person INTEGER NOT NULL DEFAULT 0"}});
  fatal_batch(conn, kMeetingNotes, "failed to create meeting_notes schema");                    // 10
  fatal_batch(conn, kNimboNotes, "failed to create nimbo_notes schema");                        // 11
  fatal_batch(conn, kRedactions, "failed to create redactions schema");                         // 12
  tolerant_adds(conn, {{"meeting_notes", "meeting_code TEXT"},                                  // 13
                       {"meeting_notes", "participants TEXT"},
                       {"meeting_notes", "last_progress_at INTEGER"},
                       {"task_progress", "left_text TEXT"},
                       {"meeting_notes", "commitments_scanned_at INTEGER"}});
  fatal_batch(conn, kMailIgnoredSenders, "failed to create mail_ignored_senders schema");       // 14
  fatal_batch(conn, kJobsConversations, "failed to initialize tasks schema");                   // 15
  add_column(conn, "messages", "mentions_me INTEGER NOT NULL DEFAULT 0");                       // 16
  for (const auto& a : kGuarded) guarded_add(conn, a.table, a.def);                             // 17
  fatal_batch(conn, kPersonIndexes, "failed to create person_id indexes");                      // 18
  fatal_batch(conn, kBriefing, "failed to create briefing tables");                             // 19
  run_startup_repairs(conn);                                                                    // 20-32
  ignored_batch(conn, "DROP TABLE IF EXISTS passages");                                         // 33
  tolerant_adds(conn, {{"session_turns", "person_id TEXT REFERENCES people(id)"},               // 34
                       {"events", "embedded_at INTEGER"},
                       {"people", "kind TEXT NOT NULL DEFAULT 'unresolved'"},
                       {"jobs", "priority INTEGER NOT NULL DEFAULT 0"},
                       {"tasks", "origin TEXT"},
                       {"jobs", "revivals INTEGER NOT NULL DEFAULT 0"},
                       {"token_usage", "cached_tokens INTEGER NOT NULL DEFAULT 0"},
                       {"token_usage", "written_tokens INTEGER NOT NULL DEFAULT 0"},
                       {"tasks", "also_needs_reply INTEGER NOT NULL DEFAULT 0"},
                       {"tasks", "is_dev INTEGER"}});
  ignored_batch(conn, kHelperCards);                                                            // 35
  ignored_batch(conn, kGoogle);                                                                 // 36
  ignored_batch(conn, kSupermemory);                                                            // 37
  ignored_batch(conn, "ALTER TABLE supermemory_docs ADD COLUMN learned_hash TEXT");             // 38
  ignored_batch(conn, kResearch);                                                               // 39
  ignored_batch(conn, kSituations);                                                             // 40
  ignored_batch(conn, kCheckins);                                                               // 41
  tolerant_adds(conn, {{"checkins", "moment INTEGER NOT NULL DEFAULT 0"}, {"checkins", "undo_json TEXT"}});
  ignored_batch(conn, kReadyItems);                                                             // 42
  ignored_batch(conn, kPersonCards);                                                            // 43
  ignored_batch(conn, kOfferLog);                                                               // 44
  ignored_batch(conn, kVocab);                                                                  // 45
  ignored_batch(conn, kVoice);                                                                  // 46
  for (const char* def : {"first_try TEXT", "first_score INTEGER", "learned TEXT NOT NULL DEFAULT '[]'", "kind TEXT",
                          "title TEXT", "note_id TEXT"})
    plain_add(conn, "voice_drafts", def);
  tolerant_adds(conn, {{"helper_cards", "label TEXT"},                                          // 47
                       {"nimbo_notes", "indexed_hash TEXT"},
                       {"nimbo_notes", "voice TEXT"},
                       {"helper_cards", "indexed_hash TEXT"},
                       {"meeting_notes", "indexed_hash TEXT"}});
  ignored_batch(conn, kEgress);                                                                 // 48
  ignored_batch(conn, kModelAnswers);                                                           // 49
  tolerant_adds(conn, {{"model_answers", "messages_json TEXT"}, {"model_answers", "tools_sha TEXT"}});
  ignored_batch(conn, kVoiceTurns);                                                             // 50
  ignored_batch(conn, kUsageMarks);                                                             // 51
  ignored_batch(conn, "CREATE INDEX IF NOT EXISTS helper_cards_by_note ON helper_cards (note_id, created_at)");  // 52
  tolerant_adds(conn, {{"mail_noise_cache", "prompt_version TEXT NOT NULL DEFAULT ''"},         // 53
                       {"messages", "mentions_me INTEGER NOT NULL DEFAULT 0"},
                       {"events", "simhash INTEGER"},
                       {"events", "salience_score REAL"},
                       {"events", "recapture_count INTEGER NOT NULL DEFAULT 1"},
                       {"training_examples", "split TEXT NOT NULL DEFAULT ''"},
                       {"person_facts", "canonical_value TEXT"},
                       {"person_facts", "valid_until INTEGER"},
                       {"person_facts", "superseded_by INTEGER"},
                       {"person_facts", "true_since INTEGER"},
                       {"events", "last_recaptured_at INTEGER"},
                       {"events", "page_url TEXT"},
                       {"sessions", "episode_id TEXT"}});
  repair_episode_floor(conn);                                                                   // 54
  ignored_batch(conn,
                "CREATE INDEX IF NOT EXISTS idx_events_page_url ON events(page_url) WHERE page_url IS NOT NULL");  // 55
  tolerant_adds(conn, {{"world_entities", "status_kind TEXT"},                                  // 56
                       {"world_entities", "status_until INTEGER"},
                       {"world_entities", "source_app TEXT"}});
  ignored_batch(conn, "CREATE INDEX IF NOT EXISTS idx_events_hash_ts ON events(content_hash, ts_utc)");  // 57
  add_column(conn, "events", "content_z BLOB");                                                 // 58
  ignored_batch(conn, kZdicts);                                                                 // 59
  ignored_atomic(conn, kFtsUpdateTrigger);                                                       // 60
  ignored_batch(conn, kProcedures);                                                             // 61
  ignored_batch(conn, kSocial);                                                                 // 62
  tolerant_adds(conn, {{"social_posts", "liked INTEGER NOT NULL DEFAULT 0"}, {"social_posts", "headline TEXT"}});
  ignored_batch(conn, kSnapshots);                                                              // 63
  ignored_batch(conn, kDrafts);                                                                 // 64
  tolerant_adds(conn, {{"drafts", "post_id TEXT"},
                       {"drafts", "platform TEXT NOT NULL DEFAULT 'x'"},
                       {"drafts", "origin TEXT NOT NULL DEFAULT 'studio'"}});
  ignored_batch(conn, kSkills);                                                                 // 65
  ignored_batch(conn, kPortraitTraits);                                                         // 66
  leisure_recount(conn);                                                                        // 67
  ignored_batch(conn, kQueueIndexes);                                                           // 68
  ignored_batch(conn, kUsageIndexes);                                                           // 69
  ignored_batch(conn, kMessageTimeIndex);                                                       // 70
  ignored_batch(conn, kUnembeddedIndex);                                                        // 71
  event_terms_count(conn);                                                                      // 72-73
  ignored_batch(conn, kPageTimeIndex);                                                          // 74
  // Whether the thread was filed from a mail: a message shown with its mail
  // header is mail whatever app showed it. Older threads read 0 and are
  // told by their app and title.
  add_column(conn, "conversations", "is_mail INTEGER NOT NULL DEFAULT 0");                      // 75
}

}  // namespace storage
