// Embedding marks, the lists of unembedded events, the lazy queue and an
// event's neighbours in its window.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <thread>

#include "core/db_lock.h"
#include "events_fixture.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"

namespace {

using namespace storage_test;

class EmbeddingTest : public EventStore {};

TEST_F(EmbeddingTest, MarksAndTheListsOfUnembeddedEvents) {
  int64_t old = add_at(kT0 - 7 * kDay, "A", "exactly seven days");
  int64_t older = add_at(kT0 - 7 * kDay - 1, "A", "one ms more");
  int64_t fresh = add_at(kT0 - 1, "A", "fresh");
  int64_t done = add_at(kT0 - 2, "A", "done");
  storage::mark_embedded(s, {done, 999'999}, kT0);
  storage::mark_embedded(s, {}, kT0);
  EXPECT_EQ(storage::events_needing_embedding(s, 7, 1'000'000, kT0), (std::vector<int64_t>{fresh, old}));
  EXPECT_EQ(storage::events_needing_embedding(s, 7, 1, kT0), (std::vector<int64_t>{fresh}));
  EXPECT_EQ(storage::unembedded_event_ids_between(s, kT0 - 7 * kDay - 1, kT0 - 1, 20), (std::vector<int64_t>{old, older}));
  EXPECT_EQ(storage::all_event_ids(s), (std::vector<int64_t>{old, older, fresh, done}));
  EXPECT_EQ(storage::forget_embeddings(s), 1u);
  EXPECT_EQ(storage::forget_embeddings(s), 0u);
}

TEST_F(EmbeddingTest, ForgettingClearsTheNotesMarksToo) {
  exec("INSERT INTO nimbo_notes (id, body, created_at, indexed_hash) VALUES ('n', 'b', 0, 'h')");
  exec("INSERT INTO helper_cards (id, note_id, kind, title, body, created_at, indexed_hash) "
       "VALUES ('c', 'n', 'k', 't', 'b', 0, 'h')");
  exec("INSERT INTO meeting_notes (id, service, started_at, indexed_hash) VALUES ('m', 's', 0, 'h')");
  EXPECT_EQ(storage::forget_embeddings(s), 0u);
  EXPECT_EQ(one("SELECT (SELECT count(*) FROM nimbo_notes WHERE indexed_hash IS NULL) + "
                "(SELECT count(*) FROM helper_cards WHERE indexed_hash IS NULL) + "
                "(SELECT count(*) FROM meeting_notes WHERE indexed_hash IS NULL)"),
            "3");
}

// Marks are cleared a slice of ids at a time, newest first, and what is
// left is kept in the store: a start after a clearing cut short after one
// slice finishes it. A long run of missing ids is crossed in one step.
TEST(ForgettingEmbeddings, AClearingCutShortIsFinishedAtTheNextStart) {
  TempDir dir;
  const auto path = dir / "vellory.db";
  std::optional<storage::Storage> s(storage::Storage::open_at(path, test_key()));
  auto exec = [&](const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(s->db().raw_conn(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  };
  auto marked = [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(s->db().raw_conn(), "SELECT count(*) FROM events WHERE embedded_at IS NOT NULL", -1, &st, nullptr);
    sqlite3_step(st);
    const int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  };
  // Ids 1 to 6,000 and one far above them, all embedded.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
       "INSERT INTO events (id, ts_utc, app_name, source_type, content, content_hash, char_count, embedded_at) "
       "SELECT i, i, 'A', 'ax', 'note ' || i, 'h' || i, 8, 1 FROM n");
  exec("INSERT INTO events (id, ts_utc, app_name, source_type, content, content_hash, char_count, embedded_at) "
       "VALUES (10000000, 7000, 'A', 'ax', 'far', 'far', 3, 1)");
  EXPECT_FALSE(storage::embedding_marks_pending(*s));
  EXPECT_EQ(storage::finish_forgetting_embeddings(*s), std::nullopt);

  // Cut short after its first slice: the newest id's alone.
  EXPECT_EQ(storage::forget_embeddings(*s, [] { return false; }), 1u);
  EXPECT_EQ(marked(), 6000);
  EXPECT_TRUE(storage::embedding_marks_pending(*s));

  s.reset();
  s.emplace(storage::Storage::open_at(path, test_key()));
  ASSERT_TRUE(storage::embedding_marks_pending(*s));
  // Cut short again after the next slice, then finished.
  EXPECT_EQ(storage::finish_forgetting_embeddings(*s, [] { return false; }), 5000u);
  EXPECT_EQ(marked(), 1000);
  int slices = 0;
  EXPECT_EQ(storage::finish_forgetting_embeddings(*s, [&] { return ++slices, true; }), 1000u);
  EXPECT_EQ(slices, 0);  // the last slice asks nothing
  EXPECT_EQ(marked(), 0);
  EXPECT_FALSE(storage::embedding_marks_pending(*s));
  EXPECT_EQ(storage::finish_forgetting_embeddings(*s), std::nullopt);
}

TEST_F(EmbeddingTest, LazyQueueLooksAtTwentyIdsAndNeverQueuesTwice) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 25; ++i) ids.push_back(add_at(kT0 - i, "A", fmt::format("text {}", i)));
  EXPECT_EQ(storage::queue_lazy_embedding(s, {}), 0u);
  clock.advance_ms(5);
  EXPECT_EQ(storage::queue_lazy_embedding(s, ids), 20u);
  EXPECT_EQ(storage::queued_job_count(s, "embed_event"), 20);
  EXPECT_EQ(one("SELECT priority || '|' || attempts || '|' || (run_after = created_at AND created_at = updated_at) "
                "|| '|' || created_at FROM jobs LIMIT 1"),
            fmt::format("-1|0|1|{}", kT0 + 5));
  EXPECT_EQ(one(fmt::format("SELECT count(*) FROM jobs WHERE payload = '{}'", storage::embed_event_payload(ids[0]))),
            "1");
  EXPECT_EQ(storage::embed_event_payload(ids[0]), storage::job_payload_text(nlohmann::json{{"event_id", ids[0]}}));
  // Again: all twenty already wait; the last five are still past the cut.
  EXPECT_EQ(storage::queue_lazy_embedding(s, ids), 0u);
  // Embedded, deleted and twice-listed ids; a running job does not block.
  int64_t a = ids[20], b = ids[21], c = ids[22];
  storage::mark_embedded(s, {a}, kT0);
  storage::delete_events_by_ids(s, {b});
  exec(fmt::format("UPDATE jobs SET status = 'running' WHERE payload = '{}'", storage::embed_event_payload(ids[0])));
  EXPECT_EQ(storage::queue_lazy_embedding(s, {a, b, c, c, ids[0]}), 2u);
}

TEST_F(EmbeddingTest, NeighboursAreTheClosestOfTheSameWindowWithinTwoMinutes) {
  int64_t self = add_at(kT0, "A", "self");  // NULL title
  int64_t at_edge = add_at(kT0 + 120'000, "A", "edge");
  add_at(kT0 - 120'001, "A", "too far");
  int64_t near = add_at(kT0 - 10, "A", "near", std::string_view(""));
  add_at(kT0 + 5, "A", "other title", std::string_view("T"));
  add_at(kT0 + 6, "B", "other app");
  // Read beside a holder of the database lock, as a capture's write holds it.
  std::optional<db_lock::DbGuard> guard;
  guard.emplace(db_lock::lock(s.db()));
  std::vector<storage::Event> got;
  std::thread reader([&] { got = storage::neighbor_events(s, self, "A", std::string_view(""), kT0); });
  reader.join();
  std::vector<int64_t> ids;
  for (const auto& e : got) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{near, at_edge}));  // nearest first

  // With more of the same window, the two nearest are kept, not the two
  // earliest, whatever nearer events of other windows lie between.
  guard.reset();
  int64_t closer = add_at(kT0 + 30'000, "A", "closer");
  add_at(kT0 - 100'000, "A", "earlier but further");
  add_at(kT0 - 3, "A", "other title nearer", std::string_view("U"));
  ids.clear();
  for (const auto& e : storage::neighbor_events(s, self, "A", std::nullopt, kT0)) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{near, closer}));
}

}  // namespace
