// Forgetting one meeting: the preview of everything kept about the call,
// and its removal checked step by step against that preview.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "storage/meetings/inner.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/edges/edges.h"
#include "storage/episodes/episodes.h"

namespace storage {

using namespace meetings_detail;

namespace {

// The first column(s) of every row as one line each, or the error's text.
Result<std::vector<std::string>> lines_from(sqlite3* conn, std::string_view statement, std::string_view id,
                                            std::string (*line)(Row&)) {
  auto st = sql::prepare(conn, statement);
  if (!st) return fail(st.error());
  st->bind(1, id);
  std::vector<std::string> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    Row r{*st};
    out.push_back(line(r));
  }
  if (rc != SQLITE_DONE) return fail(st->error());
  return out;
}

}  // namespace

Result<ForgetManifest> forget_meeting(sqlite3* conn, std::string_view note_id, bool apply, int64_t now) {
  constexpr std::string_view kMissing = "Nimbo does not have notes for that meeting.";
  auto st = sql::prepare(conn,
                         "SELECT title, service, started_at, length(COALESCE(transcript, '')), summary, participants "
                         "FROM meeting_notes WHERE id = ?1");
  if (!st) return fail(std::string(kMissing));
  st->bind(1, note_id);
  if (st->step() != SQLITE_ROW) return fail(std::string(kMissing));
  Row note{*st};
  auto title = note.opt_text(0);
  std::string service = note.text(1);
  int64_t started_at = note.integer(2);
  int64_t transcript_chars = note.integer(3);
  auto summary = note.opt_text(4);
  auto roster = note.opt_text(5);
  if (!note.ok) return fail(std::string(kMissing));

  auto edges = TRY(held::edges_of_node(conn, "meeting", note_id, now));
  auto statements = TRY(lines_from(conn,
                                   "SELECT subject, relation, object FROM entity_edges "
                                   "WHERE source_kind = 'meeting' AND source_id = ?1",
                                   note_id, [](Row& r) {
                                     return fmt::format("{} \u2192 {} \u2192 {}", r.st.text(0).value_or(""),
                                                        r.st.text(1).value_or(""), r.st.text(2).value_or(""));
                                   }));
  int64_t digests = TRY(count_rows(conn, RowCount::digests_of_meeting, note_id));
  int64_t scan_marks = TRY(count_rows(conn, RowCount::edge_scan_mark_of_meeting, note_id));
  auto cards = TRY(lines_from(conn, "SELECT title FROM helper_cards WHERE note_id = ?1 ORDER BY created_at", note_id,
                              [](Row& r) { return r.st.text(0).value_or(""); }));
  auto stretches = TRY(held::meeting_episode_lines(conn, note_id));

  std::string shown = title && !text::trim(*title).empty() ? *title : service;
  std::vector<std::string> meeting{fmt::format("{}: {}, {}", shown, service, day_label(started_at))};
  auto people = trimmed_lines(roster.value_or(""));
  if (!people.empty()) meeting.push_back(fmt::format("with {}", fmt::join(people, ", ")));
  std::vector<std::string> transcript;
  if (transcript_chars > 0) transcript.push_back(fmt::format("{} characters", transcript_chars));
  std::vector<std::string> summary_lines;
  if (summary && !text::trim(*summary).empty()) summary_lines = summary_preview_lines(*summary);
  std::vector<std::string> digest;
  if (digests > 0) digest.push_back("already folded into the world model");

  ForgetManifest result;
  result.kind = "meeting";
  result.id = std::string(note_id);
  result.title = shown;
  result.removes = {forget_section("Meeting", std::move(meeting)),
                    forget_section("Transcript", std::move(transcript)),
                    forget_section("Summary", std::move(summary_lines)),
                    forget_section("Associations in memory", std::move(edges)),
                    forget_section("Statements extracted from it", std::move(statements)),
                    forget_section("Digest record", std::move(digest)),
                    forget_section("Cards shown during the call", std::move(cards))};
  result.unlinks = {forget_section("Stretch of activity covering it: kept", std::move(stretches))};
  result.applied = apply;
  if (!apply) return result;

  struct Step {
    const char* statement;
    int64_t listed;
    const char* label;
  };
  const Step steps[] = {
      {"DELETE FROM memory_edges WHERE (src_kind = 'meeting' AND src_id = ?1) OR (dst_kind = 'meeting' AND dst_id = ?1)",
       result.removes[3].total, "associations"},
      {"DELETE FROM entity_edges WHERE source_kind = 'meeting' AND source_id = ?1", result.removes[4].total,
       "statements"},
      {"DELETE FROM world_digested WHERE source_kind = 'meeting' AND source_id = ?1", digests, "digest record"},
      {"DELETE FROM meeting_edges_scanned WHERE note_id = ?1", scan_marks, "scan mark"},
      {"UPDATE episodes SET meeting_id = NULL WHERE meeting_id = ?1", result.unlinks[0].total, "stretch"},
      {"DELETE FROM helper_cards WHERE note_id = ?1", result.removes[6].total, "cards"},
      {"DELETE FROM meeting_notes WHERE id = ?1", 1, "meeting"},
  };
  for (const auto& step : steps) TRY(expect_manifest_rows(conn, step.statement, {note_id}, step.listed, step.label));
  return result;
}

}  // namespace storage

namespace storage::held {

Result<std::vector<std::string>> meeting_episode_lines(sqlite3* conn, std::string_view note_id) {
  const auto episodes = TRY(episodes_of_meeting(conn, note_id));
  std::vector<std::string> out;
  for (const auto& [title, at] : episodes) out.push_back(fmt::format("{} ({})", title, day_label(at)));
  return out;
}

}  // namespace storage::held
