// Statements kept prepared per connection: used again on their own
// connection only, handed back reset with nothing bound, and finalised
// when the connection is forgotten.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "storage/sql.h"

namespace {

namespace sql = storage::sql;

struct Conn {
  std::filesystem::path path =
      std::filesystem::path(testing::TempDir()) / ("kept-" + std::to_string(::getpid()) + ".db");
  sqlite3* db = nullptr;
  Conn() {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    EXPECT_TRUE(sql::exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3)"));
  }
  ~Conn() {
    sql::forget_statements(db);
    sqlite3_close_v2(db);
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + "-wal");
    std::filesystem::remove(path.string() + "-shm");
  }
  size_t statements() const {
    size_t n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) ++n;
    return n;
  }
};

constexpr const char* kText = "SELECT x, ?1 FROM t ORDER BY x";

TEST(KeptStatements, KeptOnTheirConnectionResetAndFinalisedWhenForgotten) {
  Conn c;
  sql::keep_statements(c.db);
  sqlite3_stmt* first = nullptr;
  {
    auto st = sql::prepare_kept(c.db, kText);
    ASSERT_TRUE(st);
    first = st->raw();
    st->bind(1, int64_t{7});
    // Left mid-read: one row of three.
    ASSERT_EQ(st->step(), SQLITE_ROW);
    EXPECT_EQ(st->int64(1), 7);
  }
  EXPECT_EQ(c.statements(), 1u);
  // Handed back reset: not reading, so nothing holds the file's log.
  EXPECT_EQ(sqlite3_stmt_busy(first), 0);
  {
    auto again = sql::prepare_kept(c.db, kText);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->raw(), first);
    // Nothing stays bound from the last use, and it reads from the start.
    ASSERT_EQ(again->step(), SQLITE_ROW);
    EXPECT_EQ(again->int64(0), 1);
    EXPECT_TRUE(again->is_null(1));
    // The same text in use twice at once: a statement of its own.
    auto beside = sql::prepare_kept(c.db, kText);
    ASSERT_TRUE(beside);
    EXPECT_NE(beside->raw(), first);
  }
  EXPECT_EQ(c.statements(), 2u);
  // The file can be written and its log copied back while they are kept.
  EXPECT_TRUE(sql::exec(c.db, "INSERT INTO t VALUES (4)"));
  int log = -1, copied = -1;
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(c.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &copied), SQLITE_OK);
  sql::forget_statements(c.db);
  EXPECT_EQ(c.statements(), 0u);
  // Forgotten: statements are the caller's alone again.
  { ASSERT_TRUE(sql::prepare_kept(c.db, kText)); }
  EXPECT_EQ(c.statements(), 0u);
  // A bad text fails as prepare does.
  EXPECT_FALSE(sql::prepare_kept(c.db, "SELECT nothing FROM nowhere"));
}

TEST(KeptStatements, AConnectionThatKeepsNoneFinalisesEachStatement) {
  Conn c;
  {
    auto st = sql::prepare_kept(c.db, kText);
    ASSERT_TRUE(st);
    ASSERT_EQ(st->step(), SQLITE_ROW);
  }
  EXPECT_EQ(c.statements(), 0u);
}

}  // namespace
