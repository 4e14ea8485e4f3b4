#pragma once
// A query's first row on a store the test opened itself, its columns
// joined by "|" ("<none>" without a row, "NULL" for a null), for tests that
// look at what the real program left behind.
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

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

// Whether any text or blob cell of any table holds `needle`.
inline bool database_holds(const storage::Storage& db, const std::string& needle) {
  auto guard = db_lock::lock(db.db());
  sqlite3* conn = guard.conn();
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(conn, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  EXPECT_FALSE(tables.empty());
  for (const auto& t : tables) {
    std::string quoted = "\"";
    for (char c : t) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    if (sqlite3_prepare_v2(conn, ("SELECT * FROM " + quoted).c_str(), -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      continue;  // virtual tables of modules this connection lacks
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const void* p = sqlite3_column_blob(st, i);
        const int n = sqlite3_column_bytes(st, i);
        if (p && std::string_view(static_cast<const char*>(p), size_t(n)).find(needle) != std::string_view::npos) {
          sqlite3_finalize(st);
          return true;
        }
      }
    }
    sqlite3_finalize(st);
  }
  return false;
}

}  // namespace testapp
