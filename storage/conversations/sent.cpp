// What the user sent: their messages in a thread over a span of time (what
// the voice learner compares drafts with) and the count of those usable as
// writing samples.
#include <sqlite3.h>

#include "core/db_lock.h"
#include "storage/conversations/conversations.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

std::vector<SentMessage> sent_in_thread_between(const Storage& store, int64_t moment, std::string_view app,
                                                std::string_view thread) {
  constexpr int64_t kTwoHoursMs = 7'200'000;
  auto guard = db_lock::lock(store.db());
  return held::own_messages_between(guard.conn(), app, thread, moment, saturating_add(moment, kTwoHoursMs));
}

}  // namespace storage

namespace storage::held {

std::vector<SentMessage> own_messages_between(sqlite3* conn, std::string_view app, std::string_view thread,
                                              int64_t from, int64_t to) {
  return collect(
             conn,
             "SELECT m.id, m.text FROM messages m JOIN conversations c ON c.id = m.conversation_id "
             "WHERE m.direction = 'outgoing' AND lower(c.app_name) = lower(?1) "
             "AND (?2 = '' OR lower(c.title) = lower(?2)) AND m.ts_utc BETWEEN ?3 AND ?4 "
             "ORDER BY m.ts_utc, m.id LIMIT 6",
             [&](sql::Stmt& st) {
               st.bind(1, app);
               st.bind(2, thread);
               st.bind(3, from);
               st.bind(4, to);
             },
             [](const sql::Stmt& st) -> std::optional<SentMessage> {
               RowReader r{st};
               SentMessage m{r.integer(0), r.text(1)};
               if (!r.ok) return std::nullopt;
               return m;
             },
             "", "")
      .value_or(std::vector<SentMessage>{});
}

int64_t own_sample_count_since(sqlite3* conn, int64_t since) {
  auto st = sql::prepare(conn,
                         "SELECT COUNT(*) FROM messages WHERE direction = 'outgoing' "
                         "AND length(text) BETWEEN 12 AND 400 AND ts_utc >= ?1");
  if (!st) return 0;
  st->bind(1, since);
  if (st->step() != SQLITE_ROW) return 0;
  return st->int64(0);
}

}  // namespace storage::held
