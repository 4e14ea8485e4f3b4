// Purging old events and deleting events by id.
#include <gtest/gtest.h>

#include "events_fixture.h"
#include "storage/events/events.h"

namespace {

using namespace storage_test;

std::string long_text(int n) {
  std::string out = fmt::format("retained note {} about ", n);
  while (out.size() < 300) out += fmt::format("planning budget review {} ", n % 7);
  return out;
}

class RetentionTest : public EventStore {
 protected:
  void refer_by_loop(int64_t event_id) {
    exec(fmt::format("INSERT INTO tasks (id, description, source_event_id, source_app_name, source_snippet, "
                     "confidence, created_at, updated_at) VALUES ('t{0}', 'd', {0}, 'A', 's', 'high', 0, 0)",
                     event_id));
  }
  void refer_by_mail(int64_t event_id) {
    exec(fmt::format("INSERT INTO mail_items (id, source_event_id, app_name, category, sender, summary, "
                     "raw_excerpt, created_at) VALUES ('m{0}', {0}, 'Mail', 'c', 's', 's', 'r', 0)",
                     event_id));
  }
  // With rank 1 the index is also compared with the rows, which only holds
  // while no event is compressed.
  void index_sound(int against_rows = 1) {
    exec(fmt::format("INSERT INTO events_fts(events_fts, rank) VALUES('integrity-check', {})", against_rows));
  }
};

TEST_F(RetentionTest, PurgeDeletesOldEventsPlainOrCompressedAndTheirWords) {
  std::vector<int64_t> old;
  for (int i = 0; i < 25; ++i) old.push_back(add_at(kT0 - 20 * kDay - i, "A", long_text(i)));
  ASSERT_EQ(storage::compress_old_events(s, kDay, 10).first, 10u);  // a mix of both states
  int64_t at_cut = add_at(kT0 - 14 * kDay, "A", "exactly at the cut");
  int64_t older = add_at(kT0 - 14 * kDay - 1, "A", "one ms older");
  old.push_back(older);
  auto ids = storage::purge_events_older_than(s, 14 * kDay);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, old);
  EXPECT_EQ(storage::all_event_ids(s), (std::vector<int64_t>{at_cut}));
  EXPECT_EQ(storage::count_matching_events_for_tests(s, "retained"), 0);
  index_sound();
  EXPECT_TRUE(storage::purge_events_older_than(s, 14 * kDay).empty());
}

TEST_F(RetentionTest, EventsThatLoopsOrMailItemsNameAreKeptAndTheRestGo) {
  std::vector<int64_t> old;
  for (int i = 0; i < 25; ++i) old.push_back(add_at(kT0 - 20 * kDay - i, "A", long_text(i)));
  ASSERT_EQ(storage::compress_old_events(s, kDay, 300).first, 25u);
  refer_by_loop(old[0]);
  refer_by_mail(old[1]);
  auto ids = storage::purge_events_older_than(s, 14 * kDay);
  EXPECT_EQ(ids.size(), 23u);
  EXPECT_EQ(storage::all_event_ids(s), (std::vector<int64_t>{old[0], old[1]}));
  // The kept ones were not touched: still compressed, still readable.
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE content_z IS NOT NULL"), 2);
  EXPECT_EQ(storage::get_events_by_ids(s, {old[0]}).at(0).content, long_text(0));
  index_sound(0);
  // Once the loop lets go, the next purge takes the event.
  exec(fmt::format("DELETE FROM tasks WHERE source_event_id = {}", old[0]));
  EXPECT_EQ(storage::purge_events_older_than(s, 14 * kDay), (std::vector<int64_t>{old[0]}));
}

TEST_F(RetentionTest, AFailingPurgeDeletesNothingAndLeavesTextAsItWas) {
  std::vector<int64_t> old;
  for (int i = 0; i < 25; ++i) old.push_back(add_at(kT0 - 20 * kDay - i, "A", long_text(i)));
  ASSERT_EQ(storage::compress_old_events(s, kDay, 300).first, 25u);
  exec(fmt::format("CREATE TRIGGER refuse BEFORE DELETE ON events WHEN old.id = {} "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                   old[24]));
  try {
    storage::purge_events_older_than(s, 14 * kDay);
    ADD_FAILURE() << "no error";
  } catch (const storage::StorageError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("failed to purge events: ")) << e.what();
  }
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE content_z IS NOT NULL"), 25);
  EXPECT_EQ(storage::all_event_ids(s).size(), 25u);
}

TEST_F(RetentionTest, DeleteByIdRunsInChunksAndSkipsAChunkThatIsReferred) {
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100) "
       "INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
       "SELECT i, 'A', 'ax', 'word' || i, 'h' || i, 1 FROM n");
  EXPECT_EQ(storage::delete_events_by_ids(s, {}), 0u);
  std::vector<int64_t> ids;
  for (int64_t i = 1; i <= 1000; ++i) ids.push_back(i);
  ids.push_back(99'999);  // does not exist
  refer_by_mail(1000);    // in the second chunk
  EXPECT_EQ(storage::delete_events_by_ids(s, ids), 500u);
  EXPECT_EQ(count("SELECT count(*) FROM events"), 600);
  EXPECT_EQ(count("SELECT min(id) FROM events"), 501);
  // Left with the prefix: word1000 (kept with its chunk) and word1001..1100.
  EXPECT_EQ(storage::count_matching_events_for_tests(s, "word1"), 101);
  index_sound();
}

}  // namespace
