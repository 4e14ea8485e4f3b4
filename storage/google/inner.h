#pragma once
// Pieces shared by the Google mirror's sources: the record column lists,
// their row mappings and a list read that skips rows it cannot map.
#include <functional>
#include <optional>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <vector>

#include "storage/google/google.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage::google_detail {

// Every statement that reads or writes a calendar event names its columns
// with this one text, in this order.
inline constexpr const char* kGcalColumns =
    "id, calendar_id, title, description, location, start_ms, end_ms, all_day, attendees, organizer, meet_link, "
    "html_link, my_response";
// A Drive file without its text ('' in its place).
inline constexpr const char* kGdriveColumnsNoText = "id, name, mime, modified_ms, owners, link, ''";

// One row of kGcalColumns; none when a column holds the wrong type.
std::optional<google::GcalEvent> read_gcal_event(const sql::Stmt& st);
// One row of a Drive file's seven columns; none when it cannot be read.
std::optional<google::GdriveFile> read_gdrive_file(const sql::Stmt& st);

// Runs a read and maps each row, leaving out the rows the mapping cannot
// read; none when the read fails.
template <class Map>
auto try_read_rows(sqlite3* conn, std::string_view text, const std::function<void(sql::Stmt&)>& bind, Map map)
    -> std::optional<std::vector<typename std::invoke_result_t<Map, const sql::Stmt&>::value_type>> {
  auto st = sql::prepare(conn, text);
  if (!st) return std::nullopt;
  if (bind) bind(*st);
  std::vector<typename std::invoke_result_t<Map, const sql::Stmt&>::value_type> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW)
    if (auto row = map(*st)) out.push_back(std::move(*row));
  if (rc != SQLITE_DONE) return std::nullopt;
  return out;
}

// The same, a failed read giving an empty list.
template <class Map>
auto read_rows(sqlite3* conn, std::string_view text, const std::function<void(sql::Stmt&)>& bind, Map map) {
  auto rows = try_read_rows(conn, text, bind, map);
  using Rows = typename decltype(rows)::value_type;
  return rows ? std::move(*rows) : Rows{};
}

// The same under the database lock, taken for this one read.
template <class Map>
auto read_rows(const Storage& store, std::string_view text, const std::function<void(sql::Stmt&)>& bind, Map map,
               std::source_location site = std::source_location::current()) {
  auto guard = db_lock::lock(store.db(), site);
  return read_rows(guard.conn(), text, bind, map);
}

// The first column of the first row as an integer; none when there is no
// row, the value is not an integer or the read fails.
std::optional<int64_t> read_int(sqlite3* conn, std::string_view text,
                                const std::function<void(sql::Stmt&)>& bind = {});

}  // namespace storage::google_detail
