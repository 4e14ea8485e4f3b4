// The word counts kept beside the full-text index stay what the index's own
// vocabulary counts, through every way events are written, and files made
// before them get them.
#include <gtest/gtest.h>

#include <map>

#include "core/log.h"
#include "events_fixture.h"
#include "storage/events/events.h"
#include "storage/schema/schema.h"

namespace {

using namespace storage_test;

class EventTermsTest : public EventStore {
 protected:
  std::map<std::string, int64_t> rows(const std::string& sql) {
    std::map<std::string, int64_t> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(s.db().raw_conn(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (st && sqlite3_step(st) == SQLITE_ROW)
      out.emplace(std::string(reinterpret_cast<const char*>(sqlite3_column_blob(st, 0)),
                              static_cast<size_t>(sqlite3_column_bytes(st, 0))),
                  sqlite3_column_int64(st, 1));
    sqlite3_finalize(st);
    return out;
  }
  // The words whose counts differ between the two tables, "" when none.
  std::string differences() {
    auto kept = rows("SELECT term, docs FROM event_terms");
    auto index = rows("SELECT term, doc FROM events_fts_vocab");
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
}

// A file made before the counts (or one whose index was filled outside the
// triggers) gets them counted once at its next opening, with one line.
TEST(EventTermsSchema, AnOlderFileIsCountedOnceAtItsNextOpening) {
  TempDir dir;
  RawDb db{dir / "vellory.db"};
  storage::init_schema(db.get());
  db.exec("DROP TRIGGER event_terms_ai; DROP TRIGGER event_terms_ad; DROP TRIGGER event_terms_au; "
          "DROP TABLE event_terms; DELETE FROM settings WHERE key = 'event_terms_counted_v1';");
  for (const char* text : {"hello marmalade", "marmalade again", "Hello there"})
    db.exec(fmt::format("INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
                        "VALUES (1, 'Notes', 'ax', '{}', '{}', 9)",
                        text, text));
  {
    vlog::Capture capture;
    storage::init_schema(db.get());
    EXPECT_EQ(capture.text(),
              "[migrate] existing install (3 events) -- skipping first-run onboarding\n"
              "[storage] event_terms: one-time count of 5 words complete\n");
  }
  EXPECT_EQ(db.one("SELECT group_concat(term || '=' || docs, ' ') FROM (SELECT * FROM event_terms ORDER BY term)"),
            "again=1 hello=2 marmalade=2 notes=3 there=1");
  // From here the triggers keep them.
  db.exec("DELETE FROM events WHERE content = 'Hello there'");
  EXPECT_EQ(db.one("SELECT group_concat(term || '=' || docs, ' ') FROM (SELECT * FROM event_terms ORDER BY term)"),
            "again=1 hello=1 marmalade=2 notes=2");
  vlog::Capture capture;
  storage::init_schema(db.get());
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
