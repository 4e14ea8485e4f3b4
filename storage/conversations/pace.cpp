// The times of one-to-one messages, for how quickly the user answers.
#include <sqlite3.h>

#include "storage/conversations/conversations.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

std::vector<OneToOneMessage> one_to_one_message_times(const Storage& store, int64_t since) {
  auto guard = db_lock::lock(store.db());
  // The person's name per conversation is read once, not per message.
  auto st = sql::prepare(guard.conn(),
                         "WITH named AS (SELECT m.conversation_id AS cid, MIN(p.display_name) AS name "
                         "FROM messages m JOIN people p ON p.id = m.person_id GROUP BY m.conversation_id) "
                         "SELECT m.conversation_id, COALESCE(n.name, c.title), c.app_name, "
                         "m.direction = 'outgoing', m.ts_utc FROM messages m "
                         "JOIN conversations c ON c.id = m.conversation_id "
                         "LEFT JOIN named n ON n.cid = m.conversation_id "
                         "WHERE (c.is_group = 0 OR c.is_group IS NULL) AND m.ts_utc >= ?1 AND m.ts_is_real = 1 "
                         "ORDER BY m.conversation_id, m.ts_utc");
  if (!st) return {};
  st->bind(1, since);
  std::vector<OneToOneMessage> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto id = st->text(0), name = st->text(1), app = st->text(2);
    if (!id || !name || !app || sqlite3_column_type(st->raw(), 4) != SQLITE_INTEGER) continue;
    out.push_back({*id, *name, *app, st->int64(3) != 0, st->int64(4)});
  }
  if (rc != SQLITE_DONE) return {};
  return out;
}

}  // namespace storage
