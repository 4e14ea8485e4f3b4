// The remote-memory cache on a real store: change detection, the cut into
// parts, what still needs embedding or learning, vanished documents and the
// copy record.
#include <gtest/gtest.h>

#include <limits>

#include "events_fixture.h"
#include "storage/notes/notes.h"
#include "storage/remote_memory/remote_memory.h"

namespace {

using storage_test::EventStore;

class RemoteMemory : public EventStore {
 protected:
  static storage::SupermemoryDoc doc(std::string text, std::string title = "Plan", std::string id = "abc",
                                     std::string space = "notes", int64_t updated = kT0) {
    storage::SupermemoryDoc d;
    d.namespace_ = std::move(space);
    d.doc_id = std::move(id);
    d.title = std::move(title);
    d.kind = "text";
    d.text = std::move(text);
    d.url = "https://example.com/" + d.doc_id;
    d.updated_ms = updated;
    return d;
  }
  // The parts of a document, in order.
  std::vector<std::string> parts(const std::string& key = "notes:abc") {
    std::vector<std::string> out;
    for (const auto& id : ids(key)) out.push_back(one(fmt::format("SELECT text FROM supermemory_doc_parts WHERE id = '{}'", id)));
    return out;
  }
  std::vector<std::string> ids(const std::string& key = "notes:abc") {
    sqlite3_stmt* st = nullptr;
    std::vector<std::string> out;
    std::string q = fmt::format("SELECT id FROM supermemory_doc_parts WHERE doc_key = '{}' ORDER BY n", key);
    sqlite3_prepare_v2(s.db().raw_conn(), q.c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
  }
  static std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  }
};

TEST_F(RemoteMemory, TheSameDocumentWrittenTwiceIsWrittenOnce) {
  EXPECT_TRUE(storage::upsert_supermemory_doc(s, doc("Ship the beta."), kT0));
  storage::mark_note_indexed(s, storage::NoteKind::smdoc, "notes:abc#0", "feedfacefeedface");
  EXPECT_FALSE(storage::upsert_supermemory_doc(s, doc("Ship the beta."), kT0 + kHour));
  EXPECT_EQ(one("SELECT seen_ms || '|' || indexed_hash FROM supermemory_docs d JOIN supermemory_doc_parts p "
                "ON p.doc_key = d.key"),
            fmt::format("{}|feedfacefeedface", kT0 + kHour));
  EXPECT_EQ(storage::supermemory_doc_updated(s, "notes", "abc"), kT0);
  EXPECT_FALSE(storage::supermemory_doc_updated(s, "notes", "nope"));
  // A new title changes the hash: the parts are written anew, unembedded.
  EXPECT_TRUE(storage::upsert_supermemory_doc(s, doc("Ship the beta.", "Plan v2"), kT0 + 2 * kHour));
  EXPECT_EQ(one("SELECT COALESCE(indexed_hash, 'NULL') FROM supermemory_doc_parts"), "NULL");
  EXPECT_EQ(one("SELECT text_hash FROM supermemory_docs"), storage::content_hash("Plan v2\nShip the beta."));
}

TEST_F(RemoteMemory, TextIsCutIntoPartsOfAtMostThreeThousandCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<size_t> part_chars;  // characters of each part
  } cases[] = {
      {"exactly 3000", std::string(3000, 'a'), {3000}},
      {"3001 without a separator", std::string(3001, 'a'), {3000, 1}},
      {"5000 letters", std::string(5000, 'b'), {3000, 2000}},
      // A line break at 2500 wins over a blank line at 1200 (first half).
      {"line break in the second half",
       std::string(1200, 'c') + "\n\n" + std::string(1298, 'c') + "\n" + std::string(1000, 'c'),
       {2500, 1000}},
      // A blank line early, a sentence end late: cut after the ". ".
      {"sentence end", std::string(500, 'd') + "\n\n" + std::string(2000, 'd') + ". " + std::string(499, 'd'),
       {2503, 499}},
      {"only a space late", std::string(2600, 'e') + " " + std::string(400, 'e'), {2600, 400}},
      {"white space only", "  \n\t ", {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(storage::upsert_supermemory_doc(s, doc(c.text, c.name), kT0)) << c.name;
    std::vector<size_t> got;
    for (const auto& p : parts()) got.push_back(p.size());
    EXPECT_EQ(got, c.part_chars) << c.name;
  }
  EXPECT_EQ(storage::supermemory_doc_count(s), 1);
}

TEST_F(RemoteMemory, PartsAreNumberedAfterEmptyOnesAndCoverSixtyThousandCharacters) {
  storage::upsert_supermemory_doc(s, doc(std::string(3001, 'x')), kT0);
  EXPECT_EQ(ids(), (std::vector<std::string>{"notes:abc#0", "notes:abc#1"}));

  // Accented letters count as one character each.
  const std::string long_text = repeat("é", 70'000);
  storage::upsert_supermemory_doc(s, doc(long_text), kT0);
  size_t chars = 0;
  for (const auto& p : parts()) chars += p.size() / 2;
  EXPECT_EQ(chars, 60'000u);
  EXPECT_EQ(ids().size(), 20u);
  EXPECT_EQ(one("SELECT text_hash FROM supermemory_docs"), storage::content_hash("Plan\n" + long_text));
}

TEST_F(RemoteMemory, ADocumentAndItsPartsAreWrittenTogetherOrNotAtAll) {
  // The second part cannot be written: the row must not be left behind
  // looking up to date without its parts.
  exec("CREATE TRIGGER refuse_part BEFORE INSERT ON supermemory_doc_parts WHEN NEW.n = 1 "
       "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_TRUE(storage::upsert_supermemory_doc(s, doc(std::string(4000, 'x')), kT0));
  EXPECT_EQ(storage::supermemory_doc_count(s), 0);
  EXPECT_TRUE(ids().empty());
  exec("DROP TRIGGER refuse_part");
  EXPECT_TRUE(storage::upsert_supermemory_doc(s, doc(std::string(4000, 'x')), kT0));
  EXPECT_EQ(ids().size(), 2u);
}

TEST_F(RemoteMemory, PartsNeedEmbeddingUntilMarkedNewestDocumentFirst) {
  storage::upsert_supermemory_doc(s, doc("Old text.", "  Old  ", "old", "notes", kT0), kT0);
  storage::upsert_supermemory_doc(s, doc(std::string(3001, 'n'), "", "new", "notes", kT0 + kDay), kT0);
  auto pending = storage::supermemory_parts_needing_index(s, 10);
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].id, "notes:new#0");
  EXPECT_EQ(pending[1].id, "notes:new#1");
  EXPECT_EQ(pending[1].text, "n");  // an empty title leaves just the part
  EXPECT_EQ(pending[2].id, "notes:old#0");
  EXPECT_EQ(pending[2].text, "Old\nOld text.");
  EXPECT_EQ(pending[2].kind, storage::NoteKind::smdoc);
  EXPECT_EQ(pending[2].hash, storage::content_hash("Old\nOld text."));
  EXPECT_EQ(storage::supermemory_parts_needing_index(s, 1).size(), 1u);

  storage::mark_note_indexed(s, storage::NoteKind::smdoc, "notes:new#0", pending[0].hash);
  storage::mark_note_indexed(s, storage::NoteKind::gdoc, "notes:new#1", "ignored");  // another table
  pending = storage::supermemory_parts_needing_index(s, 10);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].id, "notes:new#1");
  EXPECT_EQ(storage::supermemory_part_url(s, "notes:old#0"), "https://example.com/old");
  EXPECT_FALSE(storage::supermemory_part_url(s, "notes:old#9"));
}

TEST_F(RemoteMemory, UnseenDocumentsAreDroppedWithTheirParts) {
  storage::upsert_supermemory_doc(s, doc(std::string(3001, 'a'), "A", "a"), kT0);
  storage::upsert_supermemory_doc(s, doc("kept", "B", "b"), kT0);
  storage::upsert_supermemory_doc(s, doc("other space", "C", "c", "work"), kT0);
  storage::touch_supermemory_doc(s, "notes", "b", kT0 + kHour);
  EXPECT_EQ(storage::drop_unseen_supermemory_docs(s, "notes", kT0 + kHour),
            (std::vector<std::string>{"notes:a#0", "notes:a#1"}));
  EXPECT_EQ(storage::supermemory_doc_count(s), 2);
  auto spaces = storage::supermemory_namespaces(s);
  std::sort(spaces.begin(), spaces.end());
  EXPECT_EQ(spaces, (std::vector<std::string>{"notes", "work"}));
  EXPECT_EQ(storage::drop_unseen_supermemory_docs(s, "work", std::numeric_limits<int64_t>::max()),
            (std::vector<std::string>{"work:c#0"}));
  EXPECT_TRUE(storage::drop_unseen_supermemory_docs(s, "empty", std::numeric_limits<int64_t>::max()).empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM supermemory_doc_parts"), 1);
}

TEST_F(RemoteMemory, ADocumentIsLearnedOnceUntilItsTextChanges) {
  const std::string text = std::string(2999, 'p') + "\n\n" + std::string(5000, 'q');
  storage::upsert_supermemory_doc(s, doc(text, "Long", "long", "notes", kT0 + kDay), kT0);
  storage::upsert_supermemory_doc(s, doc("too old", "Old", "old", "notes", kT0 - kDay), kT0);
  auto due = storage::supermemory_docs_to_learn(s, kT0, 15);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].key, "notes:long");
  EXPECT_EQ(due[0].text, std::string(2999, 'p') + "\n" + std::string(3000, 'q').substr(0, 3000));
  EXPECT_EQ(due[0].text.size(), 6000u);
  storage::mark_supermemory_doc_learned(s, due[0].key, due[0].text_hash);
  EXPECT_TRUE(storage::supermemory_docs_to_learn(s, kT0, 15).empty());
  storage::upsert_supermemory_doc(s, doc("changed", "Long", "long", "notes", kT0 + 2 * kDay), kT0);
  EXPECT_EQ(storage::supermemory_docs_to_learn(s, kT0, 15).size(), 1u);
}

TEST_F(RemoteMemory, TheCopyRecordKeepsOneHashPerItem) {
  EXPECT_EQ(storage::supermemory_pushed_stats(s), (std::pair<int64_t, std::optional<int64_t>>{0, std::nullopt}));
  storage::mark_supermemory_pushed(s, "note:1", "h1", kT0);
  storage::mark_supermemory_pushed(s, "note:2", "h2", kT0 + 1);
  storage::mark_supermemory_pushed(s, "note:1", "h1b", kT0 + 5);
  EXPECT_EQ(storage::supermemory_pushed(s), (std::map<std::string, std::string>{{"note:1", "h1b"}, {"note:2", "h2"}}));
  EXPECT_EQ(storage::supermemory_pushed_stats(s), (std::pair<int64_t, std::optional<int64_t>>{2, kT0 + 5}));
  storage::unmark_supermemory_pushed(s, "note:2");
  storage::unmark_supermemory_pushed(s, "note:9");
  EXPECT_EQ(storage::supermemory_pushed(s).size(), 1u);
  storage::clear_supermemory_pushed(s);
  EXPECT_TRUE(storage::supermemory_pushed(s).empty());
}

}  // namespace
