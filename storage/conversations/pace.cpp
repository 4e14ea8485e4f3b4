// The times of one-to-one messages, for how quickly the user answers.
#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>

#include "storage/conversations/conversations.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

std::vector<OneToOneMessage> one_to_one_message_times(const Storage& store, int64_t since) {
  // The person's name per conversation is read first, once, so the message
  // read itself joins nothing but the conversation.
  std::unordered_map<std::string, std::string> named;
  {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(),
                           "SELECT m.conversation_id, p.display_name FROM messages m NOT INDEXED "
                           "JOIN people p ON p.id = m.person_id");
    if (!st) return {};
    int rc;
    while ((rc = st->step()) == SQLITE_ROW)
      if (auto id = st->text(0), name = st->text(1); id && name) {
        auto [it, fresh] = named.try_emplace(*id, *name);
        if (!fresh && *name < it->second) it->second = *name;
      }
    if (rc != SQLITE_DONE) return {};
  }
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT m.conversation_id, c.title, c.app_name, m.direction = 'outgoing', m.ts_utc "
                         "FROM messages m NOT INDEXED JOIN conversations c ON c.id = m.conversation_id "
                         "WHERE (c.is_group = 0 OR c.is_group IS NULL) AND m.ts_utc >= ?1 AND m.ts_is_real = 1");
  if (!st) return {};
  st->bind(1, since);
  std::vector<OneToOneMessage> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto id = st->text(0), title = st->text(1), app = st->text(2);
    if (!id || !title || !app || sqlite3_column_type(st->raw(), 4) != SQLITE_INTEGER) continue;
    auto it = named.find(*id);
    out.push_back({*id, it != named.end() ? it->second : *title, *app, st->int64(3) != 0, st->int64(4)});
  }
  if (rc != SQLITE_DONE) return {};
  // Read in the table's own order (an index walk would visit the pages at
  // random), then put in conversation and time order here.
  std::stable_sort(out.begin(), out.end(), [](const OneToOneMessage& a, const OneToOneMessage& b) {
    return a.conversation_id != b.conversation_id ? a.conversation_id < b.conversation_id : a.at < b.at;
  });
  return out;
}

}  // namespace storage
