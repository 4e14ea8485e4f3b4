#pragma once
// A query's first row on a store the test opened itself, its columns
// joined by "|" ("<none>" without a row, "NULL" for a null), for tests that
// look at what the real program left behind.
#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

#include "core/db_lock.h"
#include "storage/storage.h"

namespace testapp {

inline std::string one(const storage::Storage& db, const std::string& sql) {
  auto guard = db_lock::lock(db.db());
  sqlite3_stmt* st = nullptr;
  std::string out = "<none>";
  if (sqlite3_prepare_v2(guard.conn(), sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    out.clear();
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) out += "|";
      const auto* t = sqlite3_column_text(st, i);
      out += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
  }
  sqlite3_finalize(st);
  return out;
}

// Runs statements on a store the test opened itself (seeding rows before
// the program starts); fails the test with SQLite's message.
inline void exec_sql(const storage::Storage& db, const std::string& sql) {
  auto guard = db_lock::lock(db.db());
  char* err = nullptr;
  const int rc = sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, &err);
  std::string message = err ? err : "";
  sqlite3_free(err);
  ASSERT_EQ(rc, SQLITE_OK) << message << " in: " << sql;
}

}  // namespace testapp
