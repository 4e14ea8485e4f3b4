#pragma once
// A real database with an injected clock, and quick ways to put loops in it.
#include <sqlite3.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "storage/storage.h"
#include "storage_fixture.h"

namespace tasks_test {

using namespace storage_test;

constexpr int64_t kNow = 1'700'000'000'000;

class LoopStoreTest : public ::testing::Test {
 protected:
  vclock::ManualClock clock{kNow};
  TempDir dir;
  storage::Storage s = storage::Storage::open_at(dir / "vellory.db", test_key());

  LoopStoreTest() { vclock::install(&clock); }
  ~LoopStoreTest() override { vclock::install(nullptr); }

  void exec(const std::string& sql) {
    auto guard = db_lock::lock(s.db());
    char* err = nullptr;
    int rc = sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, &err);
    std::string m = err ? err : "";
    sqlite3_free(err);
    ASSERT_EQ(rc, SQLITE_OK) << m << " in: " << sql;
  }
  // The first row of a query, columns joined by "|" (NULL as "NULL").
  std::string one(const std::string& sql) {
    auto guard = db_lock::lock(s.db());
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(guard.conn(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    std::string line = "<none>";
    if (sqlite3_step(st) == SQLITE_ROW) {
      line.clear();
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) line += "|";
        const auto* t = sqlite3_column_text(st, i);
        line += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
    }
    sqlite3_finalize(st);
    return line;
  }

  // A loop row written directly; `extra` sets more columns ("kind = 'reply', ...").
  void add(const std::string& id, const std::string& description, const std::string& extra = "",
           int64_t created_at = kNow, const std::string& app = "Slack", const std::string& title = "Rezi",
           const std::string& snippet = "snippet") {
    exec(fmt::format("INSERT INTO tasks (id, description, source_app_name, source_window_title, source_snippet, "
                     "confidence, created_at, updated_at) VALUES ('{}', '{}', '{}', {}, '{}', 'high', {}, {})",
                     id, description, app, title == "NULL" ? "NULL" : "'" + title + "'", snippet, created_at,
                     created_at));
    if (!extra.empty()) exec(fmt::format("UPDATE tasks SET {} WHERE id = '{}'", extra, id));
  }
  std::string status(const std::string& id) { return one("SELECT status FROM tasks WHERE id = '" + id + "'"); }
};

}  // namespace tasks_test
