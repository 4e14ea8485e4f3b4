// The word counts kept beside the full-text index stay what the index's own
// vocabulary counts, through every way events are written (the program's
// own writes, and another tool's, such as the stock SQLCipher shell), and
// files made before them, or with their older triggers, get them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "core/clock.h"
#include "core/log.h"
#include "events_fixture.h"
#include "platform/child_process.h"
#include "storage/events/events.h"
#include "storage/schema/schema.h"
#include "storage/storage_inner.h"

namespace {

using namespace storage_test;

std::map<std::string, int64_t> counts(sqlite3* conn, const std::string& sql) {
  std::map<std::string, int64_t> out;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
  while (st && sqlite3_step(st) == SQLITE_ROW)
    out.emplace(std::string(reinterpret_cast<const char*>(sqlite3_column_blob(st, 0)),
                            static_cast<size_t>(sqlite3_column_bytes(st, 0))),
                sqlite3_column_int64(st, 1));
  sqlite3_finalize(st);
  return out;
}

// The words whose counts differ between the two tables, "" when none.
std::string differences(sqlite3* conn) {
  auto kept = counts(conn, "SELECT term, docs FROM event_terms");
  auto index = counts(conn, "SELECT term, doc FROM events_fts_vocab");
  std::string out;
  int shown = 0;
  auto note = [&](const std::string& term, int64_t a, int64_t b) {
    if (++shown <= 8) out += fmt::format("{}: kept {} index {}\n", term.substr(0, 40), a, b);
  };
  for (const auto& [term, n] : kept)
    if (auto at = index.find(term); at == index.end() || at->second != n)
      note(term, n, at == index.end() ? 0 : at->second);
  for (const auto& [term, n] : index)
    if (!kept.contains(term)) note(term, 0, n);
  if (index.empty()) out += "the index is empty\n";
  return out;
}

// The lines of a captured log that speak of the word counts.
std::string terms_lines(const std::string& log) {
  std::istringstream in(log);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.find("event_terms") != std::string::npos) out += line + "\n";
  return out;
}

std::string insert_sql(std::string_view app, std::string_view text) {
  return fmt::format("INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
                     "VALUES (1, '{}', 'ax', '{}', '{}', {})",
                     app, text, text, text.size());
}

class EventTermsTest : public EventStore {
 protected:
  std::string differences() { return ::differences(s.db().raw_conn()); }
  // A capture-like text of more than 200 characters, different per n.
  static std::string long_text(int n) {
    static const char* words[] = {"meeting", "Invoice", "project", "DEADLINE", "review", "budget", "Café",
                                  "release", "travel",  "design",  "жизнь",    "hiring", "contract", "report"};
    std::string out = fmt::format("Message {} from the team: ", n);
    for (int i = 0; out.size() < 400; ++i) out += fmt::format("{} {}, ", words[(n * 7 + i * 3) % 14], (n + i) % 10);
    return out;
  }
};

TEST_F(EventTermsTest, CountsFollowTheIndexThroughEveryWrite) {
  // Words repeated in a row, in capitals and with accents, in titles and
  // application names, and one longer than the index keeps.
  add_at(kT0, "Budget", "budget Budget BUDGET cafe café CAFÉ", std::string_view("Budget review"));
  add_at(kT0 + 1, "Mail", "naïve résumé, e-mail: x_y 42 4.2 \"quoted\" back\\slash");
  add_at(kT0 + 2, "Notes", std::string(40'000, 'q') + " tail");
  std::vector<int64_t> old;
  for (int i = 0; i < 30; ++i) old.push_back(add_at(kT0 - kDay - i, i % 2 ? "Mail" : "Notes", long_text(i)));
  EXPECT_EQ(differences(), "");

  // Text and title changes, and a change that leaves the words alone.
  exec(fmt::format("UPDATE events SET content = 'a brand new wording', window_title = 'New title' WHERE id = {}",
                   old[0]));
  exec(fmt::format("UPDATE events SET window_title = NULL WHERE id = {}", old[1]));
  exec(fmt::format("UPDATE events SET content = content WHERE id = {}", old[2]));
  storage::mark_embedded(s, {old[3], old[4]}, kT0);
  EXPECT_EQ(differences(), "");

  // Writes the program rolls back, whole or to a savepoint, leave no count.
  exec(fmt::format("BEGIN; {}; UPDATE events SET content = 'quokka' WHERE id = {}; DELETE FROM events WHERE id = {}; "
                   "ROLLBACK;",
                   insert_sql("Rolled", "wombat numbat"), old[8], old[9]));
  exec(fmt::format("BEGIN; SAVEPOINT one; {}; ROLLBACK TO one; RELEASE one; {}; COMMIT;",
                   insert_sql("Rolled", "wombat numbat"), insert_sql("Kept", "kept wombat")));
  EXPECT_EQ(differences(), "");
  EXPECT_EQ(count("SELECT docs FROM event_terms WHERE term = 'wombat'"), 1);

  // Compression leaves the index alone, and so a change to a compressed
  // row; deleting restores the text first.
  ASSERT_GT(storage::compress_old_events(s, kHour, 300).first, 20u);
  exec(fmt::format("UPDATE events SET app_name = 'Edits' WHERE id = {}", old[5]));
  EXPECT_EQ(differences(), "");
  EXPECT_EQ(storage::delete_events_by_ids(s, {old[6], old[7], old[0]}), 3u);
  EXPECT_EQ(differences(), "");
  const auto purged = storage::purge_events_older_than(s, kHour);
  EXPECT_GE(purged.size(), 20u);
  EXPECT_EQ(differences(), "");
  // A word no event holds any more is gone from both.
  EXPECT_EQ(count("SELECT count(*) FROM event_terms WHERE term = 'жизнь'"), 0);
  EXPECT_EQ(count("SELECT docs FROM event_terms WHERE term = 'budget'"), 1);
  // Every write was counted as it went: the next opening has nothing to redo.
  EXPECT_EQ(one("SELECT writes > 30 AND writes = counted FROM event_terms_writes"), "1");
}

// A file made before the counts (or one whose index was filled outside the
// triggers) gets them counted once at its next opening, with one line; a
// file another connection wrote events to is counted again, even when the
// program's connection wrote after it.
TEST(EventTermsSchema, AnOlderFileIsCountedOnceAtItsNextOpening) {
  TempDir dir;
  RawDb db{dir / "vellory.db"};
  storage::init_schema(db.get());
  {
    RawDb older{dir / "vellory.db"};
    older.exec("DROP TRIGGER event_terms_written_ai; DROP TRIGGER event_terms_written_ad; "
               "DROP TRIGGER event_terms_written_au; DROP TABLE event_terms_writes; DROP TABLE event_terms; "
               "DELETE FROM settings WHERE key = 'event_terms_counted_v1';");
    for (const char* text : {"hello marmalade", "marmalade again", "Hello there"}) older.exec(insert_sql("Notes", text));
  }
  {
    vlog::Capture capture;
    storage::init_schema(db.get());
    EXPECT_EQ(capture.text(),
              "[migrate] existing install (3 events) -- skipping first-run onboarding\n"
              "[storage] event_terms: one-time count of 5 words complete\n");
  }
  EXPECT_EQ(db.one("SELECT group_concat(term || '=' || docs, ' ') FROM (SELECT * FROM event_terms ORDER BY term)"),
            "again=1 hello=2 marmalade=2 notes=3 there=1");
  // From here the connection's triggers keep them.
  db.exec("DELETE FROM events WHERE content = 'Hello there'");
  EXPECT_EQ(db.one("SELECT group_concat(term || '=' || docs, ' ') FROM (SELECT * FROM event_terms ORDER BY term)"),
            "again=1 hello=1 marmalade=2 notes=2");
  {
    vlog::Capture capture;
    storage::init_schema(db.get());
    EXPECT_EQ(capture.text(), "");
  }

  RawDb{dir / "vellory.db"}.exec(insert_sql("Shell", "quince jelly"));
  db.exec("UPDATE events SET content = 'marmalade with quince' WHERE content = 'marmalade again'");
  {
    vlog::Capture capture;
    storage::init_schema(db.get());
    EXPECT_EQ(capture.text(),
              "[storage] event_terms: events were written from outside the program; the words are counted again "
              "after set-up\n");
  }
  // Until then the searches read the index's own vocabulary, and another
  // opening leaves the count to come.
  EXPECT_FALSE(storage::event_terms_counted(db.get()));
  {
    vlog::Capture capture;
    storage::init_schema(db.get());
    EXPECT_EQ(capture.text(), "");
  }
  {
    auto store = storage::Storage::open_at(dir / "vellory.db", test_key());
    ASSERT_TRUE(storage::event_terms_recount_pending(store));
    vlog::Capture capture;
    storage::recount_event_terms(store);
    EXPECT_EQ(capture.text(),
              "[storage] event_terms: counted 7 words again after writes to events from outside the program\n");
    EXPECT_FALSE(storage::event_terms_recount_pending(store));
  }
  EXPECT_TRUE(storage::event_terms_counted(db.get()));
  EXPECT_EQ(differences(db.get()), "");
  EXPECT_EQ(db.one("SELECT docs FROM event_terms WHERE term = 'quince'"), "2");
  vlog::Capture capture;
  storage::init_schema(db.get());
  EXPECT_EQ(capture.text(), "");
}

// Gives a file step 72's triggers in place of step 73's. Those kept the
// counts as the program's connection now does, but from the file: they are
// the program's triggers made persistent, without the numbering of writes.
void make_step_72_file(const RawDb& older) {
  storage::register_event_terms(older.get());
  ASSERT_TRUE(storage::count_event_terms_here(older.get()));
  std::string sql = "DROP TRIGGER event_terms_written_ai; DROP TRIGGER event_terms_written_ad; "
                    "DROP TRIGGER event_terms_written_au; DROP TABLE event_terms_writes;";
  for (const auto& made : older.rows("SELECT sql FROM sqlite_temp_master WHERE type = 'trigger'"))
    sql += std::regex_replace(std::regex_replace(made, std::regex("event_terms_count_"), "event_terms_"),
                              std::regex(R"(\s*UPDATE event_terms_writes SET counted = counted \+ 1;)"), "") +
           ";";
  older.exec("DROP TRIGGER temp.event_terms_count_ai; DROP TRIGGER temp.event_terms_count_ad; "
             "DROP TRIGGER temp.event_terms_count_au;" +
             sql);
  ASSERT_EQ(older.one("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'event_terms_a_' "
                      "AND sql LIKE '%quillet_event_terms%' AND sql NOT LIKE '%event_terms_writes%'"),
            "3");
}

// Many words are counted again a stretch at a time, each under a hold of
// its own, and come out whole.
TEST(EventTermsSchema, ARecountOfManyWordsComesOutWhole) {
  TempDir dir;
  const auto path = dir / "vellory.db";
  {
    auto store = storage::Storage::open_at(path, test_key());
    storage::insert_event(store, "Notes", std::nullopt, std::string_view("Garden"), "ax", "plum harvest",
                          "plum harvest", 12, 0, 0, 0.5);
  }
  std::string text;
  for (int i = 0; i < 5'000; ++i) text += fmt::format("w{:05d} ", i);
  RawDb{path}.exec(insert_sql("Shell", text));
  auto store = storage::Storage::open_at(path, test_key());
  ASSERT_TRUE(storage::event_terms_recount_pending(store));
  vlog::Capture capture;
  storage::recount_event_terms(store);
  EXPECT_NE(capture.text().find("event_terms: counted 5005 words again"), std::string::npos) << capture.text();
  EXPECT_FALSE(storage::event_terms_recount_pending(store));
  EXPECT_EQ(differences(store.db().raw_conn()), "");
  EXPECT_TRUE(storage::event_terms_counted(store.db().raw_conn()));
}

// Each stretch is read beside the lock; the program's own writes landing
// meanwhile (its triggers move the counts of words in that stretch) must
// not be overwritten by what the stretch saw before them.
TEST(EventTermsSchema, ARecountBesideTheProgramsWritesComesOutWhole) {
  TempDir dir;
  const auto path = dir / "vellory.db";
  { auto store = storage::Storage::open_at(path, test_key()); }
  std::string text;
  for (int i = 0; i < 6'000; ++i) text += fmt::format("w{:05d} ", i);
  RawDb{path}.exec(insert_sql("Shell", text));
  auto store = storage::Storage::open_at(path, test_key());
  ASSERT_TRUE(storage::event_terms_recount_pending(store));
  std::atomic<bool> recounted = false;
  int written = 0;
  std::thread writer([&] {
    // Words from every stretch, and one new word, at each write.
    for (; !recounted.load() || written < 20; ++written) {
      const std::string row = fmt::format("w00007 w02500 w04100 w05999 fresh{}", written);
      storage::insert_event(store, "Notes", std::nullopt, std::string_view("Garden"), "ax", row, row,
                            static_cast<int64_t>(row.size()), 0, 0, 0.5);
    }
  });
  storage::recount_event_terms(store);
  recounted = true;
  writer.join();
  EXPECT_FALSE(storage::event_terms_recount_pending(store));
  EXPECT_EQ(differences(store.db().raw_conn()), "");
  EXPECT_EQ(rows_of(store.db().raw_conn(), "SELECT docs FROM event_terms WHERE term = 'w02500'"),
            std::vector<std::string>{std::to_string(written + 1)});
}

// The stock shell, keyed with the store's raw key, inserts, updates and
// deletes events in a store the program made (or one made with step 72's
// triggers, which its first opening replaces); at the next opening the
// counts are redone and equal the index's again.
class EventTermsShell : public ::testing::Test {
 protected:
  EventTermsShell() { vclock::install(&clock); }
  ~EventTermsShell() override { vclock::install(nullptr); }
  vclock::ManualClock clock{1'700'000'000'000};
};

TEST_F(EventTermsShell, TheStockShellWritesEventsAndTheCountsFollow) {
  struct Case {
    const char* name;
    bool old_triggers;
    const char* settings;  // run by the shell before its writes
  } cases[] = {
      {"made by the program", false, ""},
      {"made with step 72's triggers", true, ""},
      {"shell with an untrusted schema", false, "PRAGMA trusted_schema = OFF;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "vellory.db";
    auto open = [&] { return storage::Storage::open_at(path, test_key()); };
    {
      auto store = open();
      for (const char* text : {"plum harvest notes", "harvest festival plans", "the plum tree"})
        storage::insert_event(store, "Notes", std::nullopt, std::string_view("Garden"), "ax", text, text,
                              static_cast<int64_t>(strlen(text)), 0, 0, 0.5);
    }
    if (c.old_triggers) {
      RawDb older{path};
      ASSERT_NO_FATAL_FAILURE(make_step_72_file(older));
      older.exec(insert_sql("Notes", "plum jam"));
      older.exec("DELETE FROM events WHERE content = 'the plum tree'");
    }
    {
      // Step 72's counts were exact: they carry over without a recount.
      vlog::Capture capture;
      auto store = open();
      EXPECT_EQ(terms_lines(capture.text()), "");
      sqlite3* conn = store.db().raw_conn();
      EXPECT_EQ(differences(conn), "");
      EXPECT_EQ(rows_of(conn, "SELECT count(*) FROM sqlite_master WHERE sql LIKE '%quillet_event_terms%'"),
                std::vector<std::string>{"0"});
    }

    const auto script = dir / "write.sql";
    write_file(script, fmt::format("PRAGMA key = \"x'{}'\";\n{}"
                                   "{};\n"
                                   "UPDATE events SET content = 'plum crumble recipe' WHERE content = "
                                   "'harvest festival plans';\n"
                                   "DELETE FROM events WHERE content = 'plum harvest notes';\n",
                                   hex(test_key()), c.settings, insert_sql("Shell", "imported damson row")));
    auto shell = child_process::run("sqlcipher", {"-bail", "-batch", path.string(), ".read " + script.string()});
    ASSERT_TRUE(shell) << shell.error();
    EXPECT_EQ(shell->exit_code, 0);
    EXPECT_EQ(shell->err, "");

    vlog::Capture capture;
    auto store = open();
    storage::recount_event_terms(store);
    sqlite3* conn = store.db().raw_conn();
    EXPECT_EQ(differences(conn), "");
    EXPECT_EQ(rows_of(conn, "SELECT term || '=' || docs FROM event_terms WHERE term IN ('damson', 'crumble', 'harvest') "
                            "ORDER BY term"),
              (std::vector<std::string>{"crumble=1", "damson=1"}));
    EXPECT_EQ(rows_of(conn, "SELECT writes = counted FROM event_terms_writes"), std::vector<std::string>{"1"});
    EXPECT_NE(terms_lines(capture.text()).find("again after writes to events from outside the program"),
              std::string::npos)
        << capture.text();
  }
}

}  // namespace
