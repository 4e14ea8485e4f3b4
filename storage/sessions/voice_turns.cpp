// Voice turns: the timings of each spoken reply, and when each was and how
// long the reply took.
#include "storage/sessions/sessions.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

std::vector<std::pair<int64_t, int64_t>> voice_reply_waits(const Storage& store, int64_t from_ms, int64_t until_ms) {
  std::vector<std::pair<int64_t, int64_t>> out;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT at, CASE WHEN waited_ms > 0 THEN waited_ms ELSE total_ms END FROM voice_turns "
                         "WHERE at >= ?1 AND at < ?2");
  if (!st) return out;
  st->bind(1, from_ms);
  st->bind(2, until_ms);
  while (st->step() == SQLITE_ROW) {
    if (st->is_null(0) || st->is_null(1)) continue;  // unreadable rows are skipped
    out.emplace_back(st->int64(0), st->int64(1));
  }
  return out;
}

}  // namespace storage

namespace storage {

void record_voice_turn(const Storage& store, std::string_view session_id, int64_t at, const VoiceTiming& timing) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "INSERT INTO voice_turns (session_id, at, waited_ms, total_ms, think_ms, speak_ms, tool_calls, filler)\n"
                     "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                     [&](sql::Stmt& st) {
                       st.bind(1, session_id);
                       st.bind(2, at);
                       st.bind(3, timing.waited_ms);
                       st.bind(4, timing.total_ms);
                       st.bind(5, timing.think_ms);
                       st.bind(6, timing.speak_ms);
                       st.bind(7, timing.tool_calls);
                       st.bind(8, int64_t{timing.filler ? 1 : 0});
                     });
}

}  // namespace storage
