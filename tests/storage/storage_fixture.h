#pragma once
// Shared pieces of the storage tests: a temporary folder, raw SQLCipher
// connections, and a text dump of a database's schema.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/storage_inner.h"

namespace storage_test {

namespace fs = std::filesystem;

inline std::string test_key(char fill = 'k') { return std::string(32, fill); }

inline std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// A fresh folder under the system temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quillet-storage-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every row of a query on a connection, columns joined by "|" (NULL as
// "NULL"); a failing query throws.
inline std::vector<std::string> rows_of(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " in: " + sql);
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::string line;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) line += "|";
      const auto* t = sqlite3_column_text(st, i);
      line += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    out.push_back(line);
  }
  std::string err = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw std::runtime_error(err + " in: " + sql);
  return out;
}

// A keyed connection with foreign keys on, as the program opens it (but on
// the default file system, so tests may open a second one). Like any other
// tool, it has none of the program's own functions until init_schema runs
// on it: its writes to events are counted again at the next opening.
class RawDb {
 public:
  explicit RawDb(const fs::path& path, const std::string& key = test_key()) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      throw std::runtime_error("open failed");
    std::string spec = "x'" + hex(key) + "'";
    sqlite3_key(db_, spec.data(), static_cast<int>(spec.size()));
    exec("PRAGMA foreign_keys = ON;");
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  sqlite3* get() const { return db_; }

  void exec(const std::string& sql) const {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string m = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(m + " in: " + sql);
    }
  }
  // Every row of the result, columns joined by "|" (NULL as "NULL").
  std::vector<std::string> rows(const std::string& sql) const { return rows_of(db_, sql); }
  std::string one(const std::string& sql) const {
    auto r = rows(sql);
    return r.empty() ? std::string("<none>") : r.front();
  }

 private:
  sqlite3* db_ = nullptr;
};

// Collapses runs of white space so that trigger texts compare by meaning.
inline std::string squeeze(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// The schema as text: every table with its columns (name, declared type,
// not-null, default, key position, hidden), foreign keys, every index with
// its columns, uniqueness and condition, every trigger with its text.
// With sort_columns the columns of a table are listed by name, for
// comparing a database upgraded in place with a fresh one.
inline std::string dump_schema(const RawDb& db, bool sort_columns = false) {
  std::string out;
  for (const auto& t : db.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    out += "table " + t + "\n";
    auto cols = db.rows(fmt::format(
        "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo('{}')", t));
    if (sort_columns) std::sort(cols.begin(), cols.end());
    for (const auto& c : cols) out += "  column " + c + "\n";
    auto fks = db.rows(fmt::format(
        "SELECT \"from\", \"table\", \"to\", on_delete, on_update FROM pragma_foreign_key_list('{}')", t));
    std::sort(fks.begin(), fks.end());
    for (const auto& f : fks) out += "  foreign " + f + "\n";
  }
  for (const auto& row :
       db.rows("SELECT name, tbl_name, coalesce(sql, '') FROM sqlite_master WHERE type = 'index' ORDER BY name")) {
    auto bar = row.find('|');
    auto bar2 = row.find('|', bar + 1);
    std::string name = row.substr(0, bar);
    std::string table = row.substr(bar + 1, bar2 - bar - 1);
    auto meta = db.one(fmt::format("SELECT \"unique\", partial FROM pragma_index_list('{}') WHERE name = '{}'",
                                   table, name));
    auto keys = db.rows(fmt::format(
        "SELECT coalesce(name, '<expr>'), \"desc\", coll FROM pragma_index_xinfo('{}') WHERE key = 1", name));
    std::string cols;
    for (const auto& k : keys) cols += (cols.empty() ? "" : ", ") + k;
    out += fmt::format("index {} on {} unique|partial={} ({})\n", name, table, meta, cols);
    // Expression and partial indexes are only told apart by their text.
    std::string sql = row.substr(bar2 + 1);
    if (sql.find(" WHERE ") != std::string::npos || cols.find("<expr>") != std::string::npos)
      out += "  sql " + squeeze(sql) + "\n";
  }
  for (const auto& row : db.rows("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name"))
    out += "trigger " + squeeze(row) + "\n";
  return out;
}

// The lines only in `a` ("- ") and only in `b` ("+ "): a short account of
// how two schema dumps differ.
inline std::string diff_lines(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    std::sort(v.begin(), v.end());
    return v;
  };
  auto va = split(a), vb = split(b);
  std::vector<std::string> only_a, only_b;
  std::set_difference(va.begin(), va.end(), vb.begin(), vb.end(), std::back_inserter(only_a));
  std::set_difference(vb.begin(), vb.end(), va.begin(), va.end(), std::back_inserter(only_b));
  std::string out;
  for (const auto& l : only_a) out += "- " + l + "\n";
  for (const auto& l : only_b) out += "+ " + l + "\n";
  return out;
}

}  // namespace storage_test
