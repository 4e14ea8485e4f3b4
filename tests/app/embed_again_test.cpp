// The re-embedding a start does when the vector index was empty, over a
// real store in a temporary folder: the last week's events are queued in
// slices, and a start stopped between slices is finished by the next one,
// every event of the week queued once, newest first, none older.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/setup.h"
#include "core/clock.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/temp_home.h"

namespace {

using storage_test::TempDir;
using storage_test::test_key;

constexpr int64_t kNow = 1'800'000'000'000;
constexpr int64_t kDay = 86'400'000;
constexpr int kWeek = 4'500;  // more than two slices
constexpr int kOlder = 100;

struct Store {
  TempDir dir;
  std::optional<storage::Storage> s;
  Store() { reopen(); }
  void reopen() {
    s.reset();
    s.emplace(storage::Storage::open_at(dir / "vellory.db", test_key()));
  }
  void exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(s->db().raw_conn(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  // The queued embedding jobs' event ids in queue order.
  std::vector<int64_t> queued_events() {
    std::vector<int64_t> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(s->db().raw_conn(),
                       "SELECT json_extract(payload, '$.event_id') FROM jobs WHERE kind = 'embed_event' AND "
                       "status = 'queued' ORDER BY id",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return out;
  }
};

TEST(EmbedAgain, AStartStoppedWhileQueueingIsFinishedByTheNext) {
  struct Case {
    const char* what;
    int stop_after;          // slices the first start queues; 0: it is not stopped
    bool index_empty_later;  // the next start still finds the index empty
  } cases[] = {
      {"not stopped", 0, true},
      {"stopped after one slice, index still empty", 1, true},
      {"stopped after one slice, index filled a little since", 1, false},
      {"stopped after two slices, index still empty", 2, true},
  };
  vclock::ManualClock clock{kNow};
  vclock::install(&clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clock.set_now_ms(kNow);
    testsupport::TempHome home;
    Store store;
    // Ids 1..kWeek within the last week, the newest last; kOlder more
    // before it. All embedded: the index that held them is gone.
    store.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
        "INSERT INTO events (id, ts_utc, app_name, source_type, content, content_hash, char_count, embedded_at) "
        "SELECT i, {1} - ({0} - i) * 100000, 'A', 'ax', 'note ' || i, 'h' || i, 8, 1 FROM n",
        kWeek, kNow - 1));
    store.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
        "INSERT INTO events (id, ts_utc, app_name, source_type, content, content_hash, char_count, embedded_at) "
        "SELECT {1} + i, {2} - i, 'A', 'ax', 'old ' || i, 'o' || i, 8, 1 FROM n",
        kOlder, kWeek, kNow - 7 * kDay - 1));
    // The newest already waits, queued as it was captured.
    ASSERT_EQ(storage::enqueue_embed_for_events(*store.s, {kWeek}, kNow - 1), 1u);

    int slices = 0;
    shell::embed_again(*store.s, true, [&] { return c.stop_after == 0 || ++slices < c.stop_after; });
    if (c.stop_after > 0) {
      // Queued through the first slices only, newest first; the rest is
      // still noted in the store.
      EXPECT_EQ(store.queued_events().size(), static_cast<size_t>(2'000 * c.stop_after));
      EXPECT_TRUE(storage::embedding_queue_pending(*store.s));
      // Two days on: the week noted at the first start is the one queued.
      store.reopen();
      clock.advance_ms(2 * kDay);
      ASSERT_TRUE(storage::embedding_queue_pending(*store.s));
      shell::embed_again(*store.s, c.index_empty_later);
    }
    std::vector<int64_t> want;
    for (int64_t id = kWeek; id >= 1; --id) want.push_back(id);
    EXPECT_EQ(store.queued_events(), want);
    EXPECT_FALSE(storage::embedding_queue_pending(*store.s));
    EXPECT_FALSE(storage::embedding_marks_pending(*store.s));

    // Once done, a start with the index still empty queues nothing again.
    shell::embed_again(*store.s, true);
    EXPECT_EQ(store.queued_events().size(), want.size());
  }
  vclock::install(nullptr);
}

}  // namespace
