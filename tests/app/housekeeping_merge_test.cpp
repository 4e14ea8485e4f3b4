// The full-text index through one housekeeping pass of the headless app:
// captures only add segments to it, and the pass merges them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include "core/db_lock.h"
#include "storage/events/events.h"
#include "tests/app/pass_fixture.h"

namespace {

using HousekeepingMerge = testapp::PassFixture;

TEST_F(HousekeepingMerge, APassMergesTheSegmentsCapturesLeft) {
  auto segments = [&] {
    auto guard = db_lock::lock(db->db());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(guard.conn(), "SELECT count(DISTINCT segid) FROM events_fts_idx", -1, &st, nullptr);
    const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  };
  const int before = segments();
  for (int i = 0; i < 40; ++i) {
    const std::string text = fmt::format("harbour permit number {}", i);
    storage::insert_event(*db, "Notes", std::nullopt, std::string_view("Permits"), "ax", text, fmt::format("h{}", i),
                          static_cast<int64_t>(text.size()), 0, 0, 0.5);
  }
  ASSERT_GE(segments(), before + 40);
  shell::housekeeping_pass(app, clock);
  EXPECT_LT(segments(), 8);
  EXPECT_EQ(storage::count_matching_events_for_tests(*db, "harbour permit"), 40);
}

}  // namespace
