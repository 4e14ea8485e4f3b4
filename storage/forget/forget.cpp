// Preview sections and the row checks shared by the forget branches.
#include "storage/forget/forget.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "storage/sql.h"

namespace storage {

ForgetSection forget_section(std::string heading, std::vector<std::string> lines) {
  ForgetSection s{std::move(heading), std::move(lines), 0};
  s.total = static_cast<int64_t>(s.lines.size());
  if (s.lines.size() > 12) s.lines.resize(12);
  return s;
}

Result<int64_t> count_rows(sqlite3* conn, std::string_view statement, std::string_view first,
                           std::optional<std::string_view> second) {
  auto st = sql::prepare(conn, statement);
  if (!st) return fail(st.error());
  if (st->bind(1, first) != SQLITE_OK) return fail(st->error());
  if (second && st->bind(2, *second) != SQLITE_OK) return fail(st->error());
  if (st->step() != SQLITE_ROW) return fail(st->error());
  if (sqlite3_column_type(st->raw(), 0) != SQLITE_INTEGER) return fail("the count was not a number");
  return st->int64(0);
}

Result<void> expect_manifest_rows(sqlite3* conn, std::string_view statement, std::string_view value, int64_t listed,
                                  std::string_view label) {
  auto st = sql::prepare(conn, statement);
  if (!st) return fail(st.error());
  if (st->bind(1, value) != SQLITE_OK) return fail(st->error());
  if (auto r = st->run(); !r) return fail(r.error());
  int64_t matched = sqlite3_changes64(conn);
  if (matched != listed)
    return fail("{}: the manifest listed {} row(s) but {} matched -- nothing was changed", label, listed, matched);
  return {};
}

}  // namespace storage
