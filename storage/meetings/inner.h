#pragma once
// Shared pieces of the meeting store's sources: the clock, strict column
// reads and the note-write failure line.
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/result.h"
#include "core/text.h"
#include "storage/sql.h"

namespace storage::meetings_detail {

// Now in epoch ms; a clock before 1970 counts as 0 rather than stopping
// the caller.
inline int64_t now_ms() { return std::max<int64_t>(0, vclock::get().now_ms()); }

// Column reads that mark the row unreadable when a value has the wrong type
// (or is NULL where one is required).
struct Row {
  const sql::Stmt& st;
  bool ok = true;

  int type(int col) const { return sqlite3_column_type(st.raw(), col); }
  std::string text(int col) {
    if (type(col) != SQLITE_TEXT) ok = false;
    return ok ? *st.text(col) : std::string();
  }
  std::optional<std::string> opt_text(int col) {
    if (type(col) == SQLITE_NULL) return std::nullopt;
    if (type(col) != SQLITE_TEXT) ok = false;
    return ok ? st.text(col) : std::nullopt;
  }
  int64_t integer(int col) {
    if (type(col) != SQLITE_INTEGER) ok = false;
    return ok ? st.int64(col) : 0;
  }
  std::optional<int64_t> opt_integer(int col) {
    if (type(col) == SQLITE_NULL) return std::nullopt;
    if (type(col) != SQLITE_INTEGER) ok = false;
    return ok ? std::optional<int64_t>(st.int64(col)) : std::nullopt;
  }
  // A real; an integer value reads as a real.
  double real(int col) {
    if (type(col) != SQLITE_FLOAT && type(col) != SQLITE_INTEGER) ok = false;
    return ok ? sqlite3_column_double(st.raw(), col) : 0;
  }
};

// Reads every row with `read` (none for a row it cannot read); a failing
// step ends the list with the rows read so far.
template <class T, class Read>
std::vector<T> rows_of(sql::Stmt& st, Read read) {
  std::vector<T> out;
  while (st.step() == SQLITE_ROW) {
    Row r{st};
    std::optional<T> v = read(r);
    if (v && r.ok) out.push_back(std::move(*v));
  }
  return out;
}

// Runs one statement; the engine's error text when it fails.
inline Result<void> run_one(sqlite3* conn, std::string_view statement, const std::function<void(sql::Stmt&)>& bind) {
  auto st = sql::prepare(conn, statement);
  if (!st) return fail(st.error());
  bind(*st);
  return st->run();
}

// The first row read with `read`; none when there is no row or it cannot
// be read.
template <class T, class Read>
std::optional<T> first_row(sql::Stmt& st, Read read) {
  if (st.step() != SQLITE_ROW) return std::nullopt;
  Row r{st};
  std::optional<T> v = read(r);
  if (!r.ok) return std::nullopt;
  return v;
}

// The text of the first row of a one-column statement with the id bound
// to ?1; empty text for no row, NULL or an error.
inline std::string first_text(sqlite3* conn, std::string_view statement, std::string_view id) {
  auto st = sql::prepare(conn, statement);
  if (!st) return {};
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return {};
  return text_col(*st, 0).value_or("");
}

// The lines of a stored list (a roster, sources), each trimmed, blank ones
// dropped; a line ended by "\r\n" loses its "\r" too.
inline std::vector<std::string> trimmed_lines(std::string_view stored) {
  std::vector<std::string> out;
  for (auto line : held::lines_of(stored))
    if (auto t = text::trim(line); !t.empty()) out.push_back(std::move(t));
  return out;
}

// A note write that did not land; its content never reaches the log.
inline void note_not_saved(std::string_view id, std::string_view error) {
  vlog::info("meeting", "note {} not saved: {}", id, error);
}

}  // namespace storage::meetings_detail
