// Meeting note writes: opening, saving, closing and discarding notes, the
// cloud sections of their transcripts, rosters, codes and summaries.
#include <fmt/format.h>

#include "core/meeting_transcript.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/meetings/inner.h"
#include "storage/meetings/meetings.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace storage {

using namespace meetings_detail;

namespace {

// Runs one write of a note; a failure is logged and dropped. The number of
// rows changed (0 on failure).
int64_t write_note(sqlite3* conn, std::string_view id, std::string_view statement,
                   const std::function<void(sql::Stmt&)>& bind) {
  if (auto r = run_one(conn, statement, bind); !r) {
    note_not_saved(id, r.error());
    return 0;
  }
  return sqlite3_changes64(conn);
}

// The stored transcript, or empty text for a missing row or an error.
std::string stored_transcript(sqlite3* conn, std::string_view id) {
  return first_text(conn, "SELECT transcript FROM meeting_notes WHERE id = ?1", id);
}

// The live text given by a saver, followed by the cloud sections already
// stored: a save during or at the end of the call never wipes them.
std::string with_stored_cloud(sqlite3* conn, std::string_view id, std::string_view live) {
  std::string stored = stored_transcript(conn, id);
  return std::string(live) + std::string(meeting_transcribe::cloud_sections(stored));
}

std::string joined_lines(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += '\n';
    out += n;
  }
  return out;
}

}  // namespace

Result<std::string> start_meeting_note(const Storage& store, std::string_view service,
                                       std::optional<std::string_view> title) {
  std::string id = uuid::v4();
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  auto written = run_one(guard.conn(), "INSERT INTO meeting_notes (id, service, title, started_at) VALUES (?, ?, ?, ?)",
                         [&](sql::Stmt& st) {
                           st.bind(1, id);
                           st.bind(2, service);
                           bind_opt(st, 3, title);
                           st.bind(4, now);
                         });
  if (!written) {
    note_not_saved(id, written.error());
    return fail("failed to start the meeting note: {}", written.error());
  }
  return id;
}

void end_meeting_note(const Storage& store, std::string_view id, std::string_view transcript, int64_t dropped) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  if (text::trim(transcript).empty()) {
    write_note(conn, id, "UPDATE meeting_notes SET dropped = ?, ended_at = ? WHERE id = ?", [&](sql::Stmt& st) {
      st.bind(1, dropped);
      st.bind(2, now);
      st.bind(3, id);
    });
    return;
  }
  std::string whole = with_stored_cloud(conn, id, transcript);
  write_note(conn, id, "UPDATE meeting_notes SET transcript = ?, dropped = ?, ended_at = ? WHERE id = ?",
             [&](sql::Stmt& st) {
               st.bind(1, whole);
               st.bind(2, dropped);
               st.bind(3, now);
               st.bind(4, id);
             });
}

void reopen_meeting_note(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  write_note(guard.conn(), id, "UPDATE meeting_notes SET ended_at = NULL WHERE id = ?1",
             [&](sql::Stmt& st) { st.bind(1, id); });
}

namespace {

void save_transcript(const Storage& store, std::string_view id, std::string_view transcript, int64_t dropped,
                     bool keep_cloud) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  std::string whole = keep_cloud ? with_stored_cloud(conn, id, transcript) : std::string(transcript);
  write_note(conn, id, "UPDATE meeting_notes SET transcript = ?, dropped = ?, last_progress_at = ? WHERE id = ?4",
             [&](sql::Stmt& st) {
               st.bind(1, whole);
               st.bind(2, dropped);
               st.bind(3, now);
               st.bind(4, id);
             });
}

}  // namespace

void update_meeting_transcript(const Storage& store, std::string_view id, std::string_view transcript,
                               int64_t dropped) {
  save_transcript(store, id, transcript, dropped, true);
}

void replace_meeting_transcript(const Storage& store, std::string_view id, std::string_view transcript,
                                int64_t dropped) {
  save_transcript(store, id, transcript, dropped, false);
}

void merge_cloud_transcript(const Storage& store, std::string_view id, bool others, std::string_view cloud_text) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto side = others ? meeting_transcribe::CloudSide::Others : meeting_transcribe::CloudSide::Me;
  std::string merged = meeting_transcribe::merge_cloud_sections(stored_transcript(conn, id), side, cloud_text);
  write_note(conn, id, "UPDATE meeting_notes SET transcript = ?, last_progress_at = ? WHERE id = ?",
             [&](sql::Stmt& st) {
               st.bind(1, merged);
               st.bind(2, now);
               st.bind(3, id);
             });
}

bool discard_empty_meeting_note(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  return held::run_ignoring(guard.conn(),
                            "DELETE FROM meeting_notes WHERE id = ? "
                            "AND TRIM(COALESCE(transcript, ''), char(32)||char(9)||char(10)||char(13)) = '' "
                            "AND COALESCE(ended_at, started_at) - started_at < 60000",
                            [&](sql::Stmt& st) { st.bind(1, id); }) > 0;
}

int64_t close_orphaned_meeting_notes(const Storage& store) {
  int64_t closed = 0;
  {
    auto guard = db_lock::lock(store.db());
    closed = held::run_ignoring(guard.conn(),
                                "UPDATE meeting_notes SET ended_at = COALESCE(last_progress_at, started_at) "
                                "WHERE ended_at IS NULL");
    // Every blank note under a minute long goes, not only those just closed.
    held::run_ignoring(guard.conn(),
                       "DELETE FROM meeting_notes "
                       "WHERE TRIM(COALESCE(transcript, ''), char(32)||char(9)||char(10)||char(13)) = '' "
                       "AND COALESCE(ended_at, started_at) - started_at < 60000");
  }
  if (closed > 0) vlog::info("meeting", "closed {} note(s) left open by a restart", closed);
  return closed;
}

void note_meeting_details(const Storage& store, std::string_view id, std::optional<std::string_view> code,
                          const std::vector<std::string>& names) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  if (code)
    write_note(conn, id, "UPDATE meeting_notes SET meeting_code = ? WHERE id = ? AND meeting_code IS NULL",
               [&](sql::Stmt& st) {
                 st.bind(1, *code);
                 st.bind(2, id);
               });
  if (names.empty()) return;
  std::string roster = first_text(conn, "SELECT COALESCE(participants, '') FROM meeting_notes WHERE id = ?", id);
  auto all = trimmed_lines(roster);
  all.insert(all.end(), names.begin(), names.end());
  std::string merged = joined_lines(merge_names(std::move(all)));
  write_note(conn, id, "UPDATE meeting_notes SET participants = ? WHERE id = ?", [&](sql::Stmt& st) {
    st.bind(1, merged);
    st.bind(2, id);
  });
}

void set_meeting_participants(const Storage& store, std::string_view id, const std::vector<std::string>& names) {
  std::string roster = joined_lines(names);
  auto guard = db_lock::lock(store.db());
  write_note(guard.conn(), id, "UPDATE meeting_notes SET participants = ? WHERE id = ?", [&](sql::Stmt& st) {
    st.bind(1, roster);
    st.bind(2, id);
  });
}

void set_meeting_summary(const Storage& store, std::string_view id, std::string_view summary) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  write_note(guard.conn(), id, "UPDATE meeting_notes SET summary = ?, summarised_at = ? WHERE id = ?",
             [&](sql::Stmt& st) {
               st.bind(1, summary);
               st.bind(2, now);
               st.bind(3, id);
             });
}

void clear_meeting_summary(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  write_note(guard.conn(), id, "UPDATE meeting_notes SET summary = NULL, summarised_at = NULL WHERE id = ?1",
             [&](sql::Stmt& st) { st.bind(1, id); });
}

bool set_meeting_my_notes(const Storage& store, std::string_view id, std::string_view my_notes) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  return write_note(guard.conn(), id, "UPDATE meeting_notes SET my_notes = ?2, my_notes_at = ?3 WHERE id = ?1",
                    [&](sql::Stmt& st) {
                      st.bind(1, id);
                      st.bind(2, my_notes);
                      st.bind(3, now);
                    }) > 0;
}

void mark_meeting_edges_scanned(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto r = run_one(guard.conn(), "INSERT OR IGNORE INTO meeting_edges_scanned (note_id) VALUES (?1)",
                   [&](sql::Stmt& st) { st.bind(1, id); });
  if (!r) vlog::info("world", "FAILED to mark meeting {} as read for edges: {}", id, r.error());
}

std::optional<ResumableNote> resumable_meeting_note(const Storage& store, std::string_view code, int64_t window_ms) {
  std::string trimmed = text::trim(code);
  if (trimmed.empty()) return std::nullopt;
  int64_t threshold = now_ms() - window_ms;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, COALESCE(transcript, '') FROM meeting_notes "
                         "WHERE meeting_code = ?1 AND started_at > ?2 ORDER BY started_at DESC LIMIT 1");
  if (!st) return std::nullopt;
  st->bind(1, trimmed);
  st->bind(2, threshold);
  return first_row<ResumableNote>(*st, [](Row& r) { return std::optional(ResumableNote{r.text(0), r.text(1)}); });
}

}  // namespace storage
