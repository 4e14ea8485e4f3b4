#pragma once
// Helpers shared by the sources of progress, check-ins, ready items,
// meetings and offers.
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage/loops/tasks_inner.h"
#include "storage/sql.h"

namespace storage::tasks_detail {

// Runs one statement whose failure the caller ignores: the rows it
// changed, or nothing when it could not be prepared or run.
inline std::optional<int64_t> run_quiet(sqlite3* conn, std::string_view text,
                                        const std::function<void(sql::Stmt&)>& bind = {}) {
  auto st = sql::prepare(conn, text);
  if (!st) return std::nullopt;
  if (bind) bind(*st);
  if (!st->run()) return std::nullopt;
  return static_cast<int64_t>(sqlite3_changes(conn));
}

// Steps through a prepared read, keeping the rows `map` can read; an
// engine error ends the list with the rows read so far.
template <class T>
std::vector<T> collect_rows(sql::Stmt& st, const std::function<std::optional<T>(RowReader&)>& map) {
  std::vector<T> out;
  while (st.step() == SQLITE_ROW) {
    RowReader r{st};
    auto v = map(r);
    if (v && r.ok) out.push_back(std::move(*v));
  }
  return out;
}

// Like collect_rows, but a read the engine cannot start stops the call with
// `query_message`.
template <class T>
std::vector<T> collect_rows_or_abort(sql::Stmt& st, std::string_view query_message,
                                     const std::function<std::optional<T>(RowReader&)>& map) {
  std::vector<T> out;
  int rc = st.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) abort_call(query_message, st.error());
  for (; rc == SQLITE_ROW; rc = st.step()) {
    RowReader r{st};
    auto v = map(r);
    if (v && r.ok) out.push_back(std::move(*v));
  }
  return out;
}

// The host of a page address: after the first "://", up to the first "/",
// "?" or "#", lower-cased; nothing without "://".
std::optional<std::string> url_host(std::string_view url);

// The words of a loop for matching: content words of its description and
// snippet joined by one space.
std::set<std::string> loop_words(std::string_view description, std::string_view snippet);

// The share of common content words at which a document matches a loop.
inline constexpr double kMatchShare = 0.5;

}  // namespace storage::tasks_detail

namespace storage::tasks_detail {

// The lines of the first page of a captured text: from the first line not
// headed "URL: " up to the next that is.
std::string screen_lines(std::string_view content);
// The last n characters of a text.
std::string last_chars(std::string_view text, size_t n);

}  // namespace storage::tasks_detail
