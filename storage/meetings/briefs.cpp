// Meeting briefs: marking them seen once their chat is read or the brief
// itself is opened.
#include "storage/meetings/meetings.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {
namespace {

bool mark_seen(const Storage& store, const char* statement, std::string_view key, int64_t at) {
  auto guard = db_lock::lock(store.db());
  return held::run_ignoring(guard.conn(), statement, [&](sql::Stmt& st) {
           st.bind(1, key);
           st.bind(2, at);
         }) > 0;
}

}  // namespace

bool mark_meeting_brief_seen_by_chat(const Storage& store, std::string_view chat_id, int64_t at) {
  return mark_seen(store, "UPDATE meeting_briefs SET seen_at = ?2 WHERE chat_id = ?1 AND seen_at IS NULL", chat_id, at);
}

bool mark_meeting_brief_seen(const Storage& store, std::string_view task_id, int64_t at) {
  return mark_seen(store, "UPDATE meeting_briefs SET seen_at = ?2 WHERE task_id = ?1 AND seen_at IS NULL", task_id, at);
}

}  // namespace storage
