#pragma once
// Small helpers over the SQLite C interface for the storage sources: a
// prepared statement that finalises itself, bound values, batches.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace storage::sql {

// The connection's last error text.
std::string errmsg(sqlite3* conn);

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}
  Stmt(Stmt&& o) noexcept : conn_(o.conn_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  // Binding returns the engine's code (SQLITE_OK on success).
  int bind(int index, std::string_view text);
  int bind(int index, int64_t value);
  int bind_blob(int index, std::string_view bytes);
  int bind_null(int index);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // Runs to completion; the error text on failure.
  Result<void> run();

  std::optional<std::string> text(int col) const;  // nothing for NULL
  int64_t int64(int col) const;
  bool is_null(int col) const;
  std::string error() const { return errmsg(conn_); }
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  sqlite3* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Prepares one statement; the error text when it cannot be prepared.
Result<Stmt> prepare(sqlite3* conn, std::string_view sql);

// Runs a batch of statements in order, stopping at the first failure.
Result<void> exec(sqlite3* conn, const char* batch);

// The first column of the first row as text (nothing when no row or NULL);
// an error when the statement fails.
Result<std::optional<std::string>> query_text(sqlite3* conn, std::string_view sql);

}  // namespace storage::sql

namespace storage {

// Statement helpers shared by every store area.

// "1,2,3": integers only, so the list can never change a statement's meaning.
std::string id_list(std::span<const int64_t> ids);
// "?,?,?" with n marks.
std::string marks(size_t n);

// Unwinds the calling operation with "{message}: {engine error}".
[[noreturn]] void unrecoverable(std::string_view message, std::string_view error);

// The clock in ms; a time before the epoch is unrecoverable.
int64_t now_ms_checked();
// The clock in ms; a time before the epoch counts as 0.
int64_t now_ms_or_zero();

// Reads a column holding an integer; nothing when it holds another type.
std::optional<int64_t> int_col(const sql::Stmt& row, int col);
// Reads a column holding text; nothing when NULL or another type.
std::optional<std::string> text_col(const sql::Stmt& row, int col);

// Reads a column's bytes (text or blob); nothing when NULL.
std::optional<std::string> blob_col(const sql::Stmt& row, int col);

// Reads a column that may be NULL into `out` (none for NULL); false when it
// holds a value of another type, which makes the row unreadable.
bool nullable_text_col(const sql::Stmt& row, int col, std::optional<std::string>& out);
bool nullable_int_col(const sql::Stmt& row, int col, std::optional<int64_t>& out);

}  // namespace storage

namespace storage::held {

// Helpers for operations on a connection the caller already holds (inside
// the database lock, or before the handle is shared while the schema is
// brought up).

// Runs one statement, dropping a failure; the number of rows changed (0 on
// failure).
int64_t run_ignoring(sqlite3* conn, std::string_view text, const std::function<void(sql::Stmt&)>& bind = {});
// The first column of every row as text; a failed selection gives none.
std::vector<std::string> column_texts(sqlite3* conn, std::string_view text,
                                      const std::function<void(sql::Stmt&)>& bind = {});
// The lines of a text split at line feeds (a text without one is one line).
std::vector<std::string_view> lines_of(std::string_view text);

}  // namespace storage::held
