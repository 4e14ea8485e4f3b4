#pragma once
// Pieces the situation store's two sources share: the row reader that skips
// unreadable rows and the roster of a meeting note.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sql.h"

namespace storage::situation {

// Every row `read` can make something of (a row it cannot read is
// skipped); the rows read so far when a step fails, none when the
// statement cannot be prepared.
template <class T, class Read>
std::vector<T> rows(sqlite3* conn, std::string_view statement, const std::function<void(sql::Stmt&)>& bind,
                    Read read) {
  std::vector<T> out;
  auto st = sql::prepare(conn, statement);
  if (!st) return out;
  if (bind) bind(*st);
  while (st->step() == SQLITE_ROW) {
    RowReader r{*st};
    std::optional<T> v = read(r);
    if (v && r.ok) out.push_back(std::move(*v));
  }
  return out;
}

// A note's `participants`: its lines that name a person, trimmed, or, for
// text that opens with "[", the strings of a JSON array (none when it is
// not an array of strings).
std::vector<std::string> participant_names(std::string_view stored);

}  // namespace storage::situation
