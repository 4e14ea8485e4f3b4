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
#include <type_traits>
#include <utility>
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

// BEGIN ... COMMIT on a held connection; rolls back unless committed.
// `immediate` takes the engine's write lock at once (waiting out a writer
// beside the lock, such as an index merge): a deferred transaction that
// reads first and then writes gets "database is locked" at once instead.
class Transaction {
 public:
  explicit Transaction(sqlite3* conn, bool immediate = false);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  bool began() const { return open_; }
  // False when it had not begun or COMMIT failed (then it rolls back).
  bool commit();

 private:
  sqlite3* conn_;
  bool open_;
};

// SAVEPOINT ... RELEASE on a held connection, so it also nests inside a
// caller's transaction; rolls back to it unless released.
class Savepoint {
 public:
  explicit Savepoint(sqlite3* conn);
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();
  bool began() const { return open_; }
  // False when it had not begun or RELEASE failed (then it rolls back).
  bool release();

 private:
  sqlite3* conn_;
  bool open_;
};

// Prepares one statement; the error text when it cannot be prepared.
Result<Stmt> prepare(sqlite3* conn, std::string_view sql);

// A statement of a connection that keeps its statements prepared: used as
// a Stmt, then reset, its values unbound, and kept for the next use of the
// same text on that connection.
class KeptStmt : public Stmt {
 public:
  KeptStmt(Stmt st, std::string text, bool keep) : Stmt(std::move(st)), text_(std::move(text)), keep_(keep) {}
  KeptStmt(KeptStmt&& o) noexcept = default;
  KeptStmt& operator=(KeptStmt&&) = delete;
  ~KeptStmt();

 private:
  std::string text_;
  bool keep_;
};

// Connections the searches run the same few statements on over and over
// (preparing them again each time cost about 6 % of a search) keep them,
// from keep_statements until forget_statements, which finalises them and
// must come before the connection closes. Only connections that live as
// long as their handle are marked, so a closed connection's address, once
// reused, never finds another's statements.
void keep_statements(sqlite3* conn);
void forget_statements(sqlite3* conn);
// As prepare, but a statement kept for the same text on the connection is
// used again (and this one kept once done) where the connection keeps its
// statements. Only for texts from a small fixed set: each is kept.
Result<KeptStmt> prepare_kept(sqlite3* conn, std::string_view sql);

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
// A LIKE pattern piece that matches the text literally (with ESCAPE '\').
std::string like_escape(std::string_view text);

// Binds the value, or NULL when there is none.
inline void bind_opt(sql::Stmt& st, int i, const std::optional<std::string_view>& v) {
  if (v) st.bind(i, *v);
  else st.bind_null(i);
}
inline void bind_opt(sql::Stmt& st, int i, const std::optional<std::string>& v) {
  if (v) st.bind(i, std::string_view(*v));
  else st.bind_null(i);
}
inline void bind_opt(sql::Stmt& st, int i, const std::optional<int64_t>& v) {
  if (v) st.bind(i, *v);
  else st.bind_null(i);
}

// Runs a read and maps each row, skipping rows the mapping cannot read;
// fails with prepare_message or query_message.
template <class Map>
auto collect(sqlite3* conn, std::string_view text, const std::function<void(sql::Stmt&)>& bind, Map map,
             std::string_view prepare_message, std::string_view query_message)
    -> Result<std::vector<typename std::invoke_result_t<Map, const sql::Stmt&>::value_type>> {
  using T = typename std::invoke_result_t<Map, const sql::Stmt&>::value_type;
  auto st = sql::prepare(conn, text);
  if (!st) return fail(std::string(prepare_message));
  if (bind) bind(*st);
  std::vector<T> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW)
    if (auto row = map(*st)) out.push_back(std::move(*row));
  if (rc != SQLITE_DONE) return fail(std::string(query_message));
  return out;
}

// A column holding a JSON array of two-string arrays (sources, booking
// answers): its pairs, or an empty list when the text is not exactly that.
std::vector<std::pair<std::string, std::string>> text_pairs(std::string_view json_text);
// The pairs as that JSON text.
std::string text_pairs_json(const std::vector<std::pair<std::string, std::string>>& pairs);

// a + b, held at the ends of the 64-bit range (times near the ends of the
// range never wrap).
int64_t saturating_add(int64_t a, int64_t b);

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

// Strict column reads: a value of the wrong type (or NULL where one is
// required) makes the row unreadable.
struct RowReader {
  const sql::Stmt& st;
  bool ok = true;

  int type(int col) const { return sqlite3_column_type(st.raw(), col); }
  std::string text(int col) {
    if (type(col) != SQLITE_TEXT) {
      ok = false;
      return {};
    }
    return *st.text(col);
  }
  std::optional<std::string> opt_text(int col) {
    int t = type(col);
    if (t == SQLITE_NULL) return std::nullopt;
    if (t != SQLITE_TEXT) {
      ok = false;
      return std::nullopt;
    }
    return st.text(col);
  }
  int64_t integer(int col) {
    if (type(col) != SQLITE_INTEGER) {
      ok = false;
      return 0;
    }
    return st.int64(col);
  }
  std::optional<int64_t> opt_integer(int col) {
    int t = type(col);
    if (t == SQLITE_NULL) return std::nullopt;
    if (t != SQLITE_INTEGER) {
      ok = false;
      return std::nullopt;
    }
    return st.int64(col);
  }
};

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
