// The chat or mail thread in which a call's link or code was shared, with
// its last messages.
#include <algorithm>

#include "core/text.h"
#include "storage/loops/loops.h"
#include "storage/meetings/inner.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace storage {

using namespace meetings_detail;

std::optional<MeetingThread> meeting_thread_for_code(const Storage& store, std::string_view code) {
  std::string trimmed = text::trim(code);
  if (trimmed.size() < 8) return std::nullopt;
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  // Codes may hold "_", which LIKE would otherwise take for any character.
  auto mentions = sql::prepare(conn,
                               "SELECT m.conversation_id, m.direction, m.ts_utc, c.title, c.app_name, c.is_group, c.is_mail "
                               "FROM messages m JOIN conversations c ON c.id = m.conversation_id "
                               "WHERE m.text LIKE '%' || ?1 || '%' ESCAPE '\\' "
                               "ORDER BY m.ts_utc DESC LIMIT 20");
  if (!mentions) return std::nullopt;
  mentions->bind(1, like_escape(trimmed));
  auto rows = rows_of<MeetingThread>(*mentions, [](Row& r) {
    MeetingThread t;
    t.conversation_id = r.text(0);
    t.direction = r.text(1);
    t.ts = r.integer(2);
    t.title = r.text(3);
    t.app_name = r.text(4);
    t.is_group = r.opt_integer(5).value_or(0) != 0;
    t.filed_as_mail = r.integer(6) != 0;
    return std::optional(std::move(t));
  });
  auto chosen = std::find_if(rows.begin(), rows.end(),
                             [](const MeetingThread& t) { return !looks_like_page_title(t.app_name, t.title, t.filed_as_mail); });
  if (chosen == rows.end()) return std::nullopt;
  auto messages = sql::prepare(conn,
                               "SELECT sender, direction, text, ts_utc FROM messages "
                               "WHERE conversation_id = ?1 ORDER BY ts_utc DESC LIMIT 24");
  if (!messages) return std::nullopt;
  messages->bind(1, chosen->conversation_id);
  chosen->messages = rows_of<ThreadMessage>(*messages, [](Row& r) {
    return std::optional(ThreadMessage{r.opt_text(0), r.text(1), r.text(2), r.integer(3)});
  });
  std::reverse(chosen->messages.begin(), chosen->messages.end());
  return std::move(*chosen);
}

}  // namespace storage
