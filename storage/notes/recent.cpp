// What was written down lately: Notepad notes, the in-call helper's cards and
// finished meeting notes, newest first, in one read.
#include <algorithm>
#include <cstdint>

#include "core/db_lock.h"
#include "storage/notes/notes.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {
namespace {

// Bodies are cut in the query: a call's transcript can run to megabytes and
// the readers show a few hundred characters (the memory copy a few
// thousand). At one time notes come before cards and cards before meetings.
constexpr const char* kRecent =
    "SELECT 'note', id, title, substr(body, 1, ?3), NULL, created_at, 0 FROM nimbo_notes WHERE created_at >= ?1 "
    "UNION ALL "
    "SELECT 'card', h.id, h.title, substr(h.body, 1, ?3), n.participants, h.created_at, 1 "
    "FROM helper_cards h LEFT JOIN meeting_notes n ON n.id = h.note_id WHERE h.created_at >= ?1 "
    "UNION ALL "
    "SELECT 'meeting', id, COALESCE(NULLIF(trim(title), ''), service), "
    "substr(COALESCE(NULLIF(trim(summary), ''), transcript), 1, ?3), participants, started_at, 2 "
    "FROM meeting_notes WHERE ended_at IS NOT NULL AND started_at >= ?1 "
    "ORDER BY 6 DESC, 7 LIMIT ?2";

std::optional<RecentNote> note_from_row(const sql::Stmt& st) {
  RowReader r{st};
  RecentNote n;
  n.kind = r.text(0);
  n.id = r.text(1);
  n.title = r.text(2);
  n.body = r.text(3);
  if (auto roster = r.opt_text(4)) n.people = participant_names(*roster);
  n.created_at = r.integer(5);
  if (!r.ok) return std::nullopt;
  return n;
}

}  // namespace

Result<std::vector<RecentNote>> recent_notes(const Storage& store, int64_t since, size_t limit, size_t body_chars) {
  auto guard = db_lock::lock(store.db());
  return collect(
      guard.conn(), kRecent,
      [&](sql::Stmt& st) {
        st.bind(1, since);
        st.bind(2, static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX)));
        st.bind(3, static_cast<int64_t>(std::min<size_t>(body_chars, INT32_MAX)));
      },
      note_from_row,
      "could not read the recent notes", "could not list the recent notes");
}

}  // namespace storage
