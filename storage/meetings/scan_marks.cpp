// Which finished calls the commitments scan has read: the notes still to
// read, the mark that a note was read, and the sweep of notes too old to.
#include "core/text.h"
#include "storage/meetings/inner.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace storage {

using namespace meetings_detail;

std::vector<UnscannedMeeting> meetings_needing_commitments(const Storage& store, int64_t from, int64_t to,
                                                           int64_t limit) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, service, title, ended_at, transcript, participants, meeting_code "
                         "FROM meeting_notes WHERE ended_at IS NOT NULL AND ended_at >= ?1 AND ended_at <= ?2 "
                         "AND commitments_scanned_at IS NULL AND length(trim(COALESCE(transcript, ''))) > 80 "
                         "ORDER BY ended_at ASC LIMIT ?3");
  if (!st || st->bind(1, from) != SQLITE_OK || st->bind(2, to) != SQLITE_OK || st->bind(3, limit) != SQLITE_OK)
    return {};
  return rows_of<UnscannedMeeting>(*st, [](Row& r) {
    UnscannedMeeting m;
    std::string roster = r.opt_text(5).value_or("");
    m.id = r.text(0);
    m.service = r.text(1);
    m.title = r.opt_text(2);
    m.ended_at = r.integer(3);
    m.transcript = r.text(4);
    m.participants = trimmed_lines(roster);
    m.meeting_code = r.opt_text(6);
    return std::optional(std::move(m));
  });
}

void mark_meeting_commitments_scanned(const Storage& store, std::string_view id, int64_t at) {
  auto guard = db_lock::lock(store.db());
  auto r = run_one(guard.conn(), "UPDATE meeting_notes SET commitments_scanned_at = ?2 WHERE id = ?1",
                   [&](sql::Stmt& st) {
                     st.bind(1, id);
                     st.bind(2, at);
                   });
  if (!r) vlog::info("meetings", "FAILED to mark {} as read for commitments: {}", id, r.error());
}

int64_t skip_old_meetings_for_commitments(const Storage& store, int64_t before, int64_t at) {
  auto guard = db_lock::lock(store.db());
  return held::run_ignoring(guard.conn(),
                            "UPDATE meeting_notes SET commitments_scanned_at = ?2 "
                            "WHERE commitments_scanned_at IS NULL AND ended_at IS NOT NULL AND ended_at < ?1",
                            [&](sql::Stmt& st) {
                              st.bind(1, before);
                              st.bind(2, at);
                            });
}

}  // namespace storage
