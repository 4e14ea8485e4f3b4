// The messages of a thread as the one-time repairs read them, on a held
// connection.
#include "storage/conversations/conversations.h"
#include "storage/sql.h"

namespace storage::held {

std::vector<MessageRow> conversation_message_rows(sqlite3* conn, std::string_view conversation_id) {
  std::vector<MessageRow> rows;
  auto st = sql::prepare(conn,
                         "SELECT id, source_event_id, sender, text, ts_utc FROM messages WHERE conversation_id = ?1");
  if (!st) return rows;
  st->bind(1, conversation_id);
  while (st->step() == SQLITE_ROW) {
    auto id = int_col(*st, 0);
    auto sender = text_col(*st, 2);
    auto text = text_col(*st, 3);
    auto ts = int_col(*st, 4);
    // Rows without a sender (or unreadable ones) are left out.
    if (!id || !sender || !text || !ts) continue;
    MessageRow r;
    r.id = *id;
    r.source_event_id = int_col(*st, 1);
    r.sender = std::move(*sender);
    r.text = std::move(*text);
    r.ts_utc = *ts;
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace storage::held
