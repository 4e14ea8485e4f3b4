#pragma once
// Pieces shared by the conversation store's sources: time distances that
// cannot overflow, list reads and the mapping of a message row.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "storage/conversations/conversations.h"
#include "storage/sql.h"

namespace storage::conversations_detail {

// Whether two times are at most `limit` ms apart.
bool within(int64_t a, int64_t b, int64_t limit);
// a + b, held at the ends of the 64-bit range.
int64_t saturating_add(int64_t a, int64_t b);

// The eight columns of a Message, in mapping order.
inline constexpr const char* kMessageColumns =
    "SELECT id, conversation_id, sender, direction, text, ts_utc, source_event_id, reply_to_text FROM messages ";
// One row of kMessageColumns; none when it cannot be read.
std::optional<Message> read_message(const sql::Stmt& st);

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

}  // namespace storage::conversations_detail
