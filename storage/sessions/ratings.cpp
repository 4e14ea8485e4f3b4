// The user's thumbs-up or thumbs-down on a chat answer: one row per answer
// of a chat, made on first use and taken back with the rating.
#include "storage/sessions/sessions.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

void rate_answer(const Storage& store, std::string_view chat_id, std::string_view question, std::string_view answer,
                 std::optional<bool> good, int64_t rated_at) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  (void)sql::exec(conn,
                  "CREATE TABLE IF NOT EXISTS answer_ratings (\n"
                  "  chat_id TEXT NOT NULL, question TEXT NOT NULL, answer TEXT NOT NULL,\n"
                  "  good INTEGER NOT NULL, rated_at INTEGER NOT NULL,\n"
                  "  PRIMARY KEY (chat_id, answer)\n"
                  ");");
  if (good) {
    // Rating again replaces the verdict and its time; the first question stays.
    held::run_ignoring(conn,
                       "INSERT INTO answer_ratings (chat_id, question, answer, good, rated_at) VALUES (?1, ?2, ?3, ?4, ?5)\n"
                       "             ON CONFLICT(chat_id, answer) DO UPDATE SET good = excluded.good, rated_at = "
                       "excluded.rated_at",
                       [&](sql::Stmt& st) {
                         st.bind(1, chat_id);
                         st.bind(2, question);
                         st.bind(3, answer);
                         st.bind(4, int64_t{*good ? 1 : 0});
                         st.bind(5, rated_at);
                       });
  } else {
    held::run_ignoring(conn, "DELETE FROM answer_ratings WHERE chat_id = ?1 AND answer = ?2", [&](sql::Stmt& st) {
      st.bind(1, chat_id);
      st.bind(2, answer);
    });
  }
}

}  // namespace storage
