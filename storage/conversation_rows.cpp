// Reads of the conversation store on a held connection, and the statement
// helpers the repairs share.
#include "storage/sql.h"
#include "storage/stores_inner.h"

namespace storage::held {

int64_t run_ignoring(sqlite3* conn, std::string_view text, const std::function<void(sql::Stmt&)>& bind) {
  auto st = sql::prepare(conn, text);
  if (!st) return 0;
  if (bind) bind(*st);
  if (!st->run()) return 0;
  return sqlite3_changes(conn);
}

std::vector<std::string> column_texts(sqlite3* conn, std::string_view text,
                                      const std::function<void(sql::Stmt&)>& bind) {
  std::vector<std::string> out;
  auto st = sql::prepare(conn, text);
  if (!st) return out;
  if (bind) bind(*st);
  while (st->step() == SQLITE_ROW)
    if (auto t = st->text(0)) out.push_back(*t);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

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
