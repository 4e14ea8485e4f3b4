// The notes index through one housekeeping pass of the headless app: a real
// encrypted store and vector store, and a loopback server for embeddings.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/db_lock.h"
#include "core/log.h"
#include "storage/notes/notes.h"
#include "tests/app/pass_fixture.h"

namespace {

using HousekeepingIndex = testapp::PassFixture;

TEST_F(HousekeepingIndex, APassIndexesASeededNoteAndMarksIt) {
  auto id = storage::insert_nimbo_note(*db, "Harbour permits", "Priya files them on Monday", "written", std::nullopt);
  ASSERT_TRUE(id);
  vlog::Capture log;
  shell::housekeeping_pass(app, clock);
  EXPECT_NE(log.text().find("[semantic] indexed 1 note(s), call card(s) and meeting(s)\n"), std::string::npos)
      << log.text();
  auto guard = db_lock::lock(db->db());
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(guard.conn(), "SELECT indexed_hash FROM nimbo_notes WHERE id = ?1", -1, &st, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(st, 1, id->c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const auto* mark = sqlite3_column_text(st, 0);
  EXPECT_EQ(mark ? std::string(reinterpret_cast<const char*>(mark)) : "NULL",
            storage::content_hash("Harbour permits\nPriya files them on Monday"));
  sqlite3_finalize(st);
}

}  // namespace
