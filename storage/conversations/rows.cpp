// Reads of the conversation store on a held connection.
#include "storage/conversations/conversations.h"
#include "storage/sql.h"

namespace storage::held {

bool thread_group_flag(sqlite3* conn, std::string_view app_name, std::string_view title) {
  auto st = sql::prepare(conn, "SELECT is_group FROM conversations WHERE app_name = ?1 AND title = ?2");
  if (!st) return false;
  st->bind(1, app_name);
  st->bind(2, title);
  return st->step() == SQLITE_ROW && st->int64(0) != 0;
}

std::vector<MessageRow> conversation_message_rows(sqlite3* conn, std::string_view conversation_id) {
  std::vector<MessageRow> rows;
  auto st = sql::prepare(conn,
                         "SELECT id, source_event_id, sender, text, ts_utc FROM messages WHERE conversation_id = ?1");
  if (!st) return rows;
  st->bind(1, conversation_id);
  while (st->step() == SQLITE_ROW) {
    MessageRow r;
    r.id = st->int64(0);
    if (!st->is_null(1)) r.source_event_id = st->int64(1);
    r.sender = st->text(2);
    r.text = st->text(3).value_or("");
    r.ts_utc = st->int64(4);
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace storage::held
