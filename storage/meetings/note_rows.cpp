// Meeting note reads: the note record the pages get, with its roster filled
// in from the meeting loops or the Meet window titles of the call, and the
// smaller lookups of notes by id, time and state.
#include <set>

#include <fmt/format.h>

#include "core/json.h"
#include "core/notch.h"
#include "core/text.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/meetings/inner.h"
#include "storage/meetings/meetings.h"
#include "storage/people/people.h"
#include "storage/storage.h"
#include "storage/text_helpers/text_helpers.h"

namespace storage {

using namespace meetings_detail;

namespace {

constexpr const char* kNoteColumns =
    "SELECT id, service, title, started_at, ended_at, transcript, summary, dropped, "
    "meeting_code, participants, my_notes, my_notes_at, summarised_at "
    "FROM meeting_notes ORDER BY started_at DESC LIMIT ?";

// One row of the listing as the pages get it; none when a required column
// is NULL or of the wrong type.
std::optional<MeetingNote> meeting_note_from_row(Row& r, std::string_view user_first_name) {
  MeetingNote n;
  n.service = r.text(1);
  n.title = r.opt_text(2);
  n.summary = r.opt_text(6);
  n.transcript = r.text(5);
  n.my_notes = r.opt_text(10).value_or("");
  if (n.summary) {
    n.summary_blocks = summary_md::parse(*n.summary);
    summary_md::mark_mine(n.summary_blocks, n.my_notes);
  }
  n.participants = roster_names(r.opt_text(9).value_or(""));
  n.id = r.text(0);
  n.transcript_lines = meeting_transcribe::parse_lines(n.transcript);
  auto others = meeting_notes::other_attendees(n.participants, user_first_name);
  if (others.size() == 1) n.others_name = others.front();
  n.my_notes_at = r.opt_integer(11);
  n.summarised_at = r.opt_integer(12);
  n.display_title = n.title && !text::trim(*n.title).empty() ? *n.title : summary_md::display_title(n.summary, n.service);
  n.started_at = r.integer(3);
  n.ended_at = r.opt_integer(4);
  n.dropped = r.integer(7);
  n.meeting_code = r.opt_text(8);
  if (!r.ok) return std::nullopt;
  return n;
}

template <class T>
jsonx::ordered_json opt_json(const std::optional<T>& v) {
  return jsonx::or_null(v);
}

}  // namespace

jsonx::ordered_json meeting_note_json(const MeetingNote& n) {
  jsonx::ordered_json j;
  j["id"] = n.id;
  j["service"] = n.service;
  j["title"] = opt_json(n.title);
  j["started_at"] = n.started_at;
  j["ended_at"] = opt_json(n.ended_at);
  j["transcript"] = n.transcript;
  j["summary"] = opt_json(n.summary);
  j["meeting_code"] = opt_json(n.meeting_code);
  j["participants"] = n.participants;
  j["summary_blocks"] = summary_md::to_json(n.summary_blocks);
  j["transcript_lines"] = jsonx::ordered_json::array();
  for (const auto& l : n.transcript_lines) j["transcript_lines"].push_back(meeting_transcribe::line_json(l));
  if (n.others_name) j["others_name"] = *n.others_name;
  j["display_title"] = n.display_title;
  j["dropped"] = n.dropped;
  j["my_notes"] = n.my_notes;
  j["my_notes_at"] = opt_json(n.my_notes_at);
  j["summarised_at"] = opt_json(n.summarised_at);
  return j;
}

std::vector<MeetingNote> list_meeting_notes(const Storage& store, int64_t limit) {
  std::string first_name = notch::user_first_name(store);
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto st = sql::prepare(conn, kNoteColumns);
  if (!st || st->bind(1, limit) != SQLITE_OK) return {};
  auto notes = rows_of<MeetingNote>(*st, [&](Row& r) { return meeting_note_from_row(r, first_name); });
  // The roster is filled in for the pages only; the row keeps what it has.
  for (auto& n : notes) {
    if (!n.participants.empty()) continue;
    if (auto contact = held::meeting_tasks_between(conn, n.meeting_code, n.started_at)) {
      n.participants = {*contact};
    } else if (n.service == "Google Meet" || is_browser_app(n.service)) {
      if (auto names = held::meet_window_titles(conn, n.started_at, n.ended_at); names && !names->empty()) {
        n.service = "Google Meet";
        n.participants = std::move(*names);
      }
    }
  }
  return notes;
}

std::vector<MeetingNote> undigested_meetings(const Storage& store, int64_t limit) {
  std::set<std::string> digested;
  {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(), "SELECT source_id FROM world_digested WHERE source_kind = 'meeting'");
    if (!st) return {};
    for (auto& id : rows_of<std::string>(*st, [](Row& r) { return r.opt_text(0); })) digested.insert(std::move(id));
  }
  std::vector<MeetingNote> out;
  for (auto& n : list_meeting_notes(store, 40)) {
    if (static_cast<int64_t>(out.size()) >= limit) break;
    if (n.dropped != 0 || !n.summary || text::trim(*n.summary).empty() || digested.contains(n.id)) continue;
    out.push_back(std::move(n));
  }
  return out;
}

std::optional<MeetingFull> meeting_full(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT COALESCE(NULLIF(trim(title), ''), service), COALESCE(participants, ''), "
                         "COALESCE(summary, ''), COALESCE(transcript, ''), started_at "
                         "FROM meeting_notes WHERE id = ?1 AND dropped = 0");
  if (!st) return std::nullopt;
  st->bind(1, id);
  return first_row<MeetingFull>(
      *st, [](Row& r) { return std::optional(MeetingFull{r.text(0), r.text(1), r.text(2), r.text(3), r.integer(4)}); });
}

std::optional<MeetingBrief> meeting_brief(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT COALESCE(title, service), COALESCE(participants, ''), COALESCE(summary, '') "
                         "FROM meeting_notes WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, id);
  return first_row<MeetingBrief>(*st, [](Row& r) { return std::optional(MeetingBrief{r.text(0), r.text(1), r.text(2)}); });
}

std::vector<std::string> meeting_participants(const Storage& store, std::string_view id) {
  std::string roster;
  {
    auto guard = db_lock::lock(store.db());
    roster = first_text(guard.conn(), "SELECT COALESCE(participants, '') FROM meeting_notes WHERE id = ?1", id);
  }
  return trimmed_lines(roster);
}

std::optional<std::pair<std::string, std::string>> meeting_overlapping(const Storage& store, int64_t from, int64_t to) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, COALESCE(title, service) FROM meeting_notes "
                         "WHERE dropped = 0 AND started_at <= ?2 AND COALESCE(ended_at, started_at) >= ?1 "
                         "ORDER BY started_at LIMIT 1");
  if (!st) return std::nullopt;
  st->bind(1, from);
  st->bind(2, to);
  return first_row<std::pair<std::string, std::string>>(
      *st, [](Row& r) { return std::optional(std::make_pair(r.text(0), r.text(1))); });
}

std::vector<std::pair<std::string, std::string>> meetings_needing_edges(const Storage& store, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT m.id, m.transcript FROM meeting_notes m "
                         "WHERE m.ended_at IS NOT NULL AND length(trim(m.transcript)) > 200 "
                         "AND NOT EXISTS (SELECT 1 FROM entity_edges e "
                         "WHERE e.source_kind = 'meeting' AND e.source_id = m.id) "
                         "AND m.id NOT IN (SELECT note_id FROM meeting_edges_scanned) "
                         "ORDER BY m.started_at DESC LIMIT ?1");
  if (!st) return {};
  st->bind(1, limit);
  return rows_of<std::pair<std::string, std::string>>(
      *st, [](Row& r) { return std::optional(std::make_pair(r.text(0), r.text(1))); });
}

Result<std::vector<std::string>> meetings_with_participants(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  return held::meetings_with_participants(guard.conn());
}

std::vector<std::string> summary_preview_lines(std::string_view summary) { return {truncate_chars(summary, 120)}; }

}  // namespace storage

namespace storage::held {

Result<std::vector<std::string>> meetings_with_participants(sqlite3* conn) {
  auto st = sql::prepare(conn,
                         "SELECT COALESCE(NULLIF(title, ''), service), started_at, COALESCE(participants, '') "
                         "FROM meeting_notes WHERE participants IS NOT NULL ORDER BY started_at DESC");
  if (!st) return fail(st.error());
  std::vector<std::string> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    Row r{*st};
    std::string title = r.text(0);
    int64_t started = r.integer(1);
    std::string roster = r.text(2);
    if (r.ok) out.push_back(fmt::format("{}\x1f{}\x1f{}", title, started, roster));
  }
  if (rc != SQLITE_DONE) return fail(st->error());
  return out;
}

std::optional<std::string> meeting_tasks_between(sqlite3* conn, std::optional<std::string_view> code,
                                                 int64_t started_at) {
  std::optional<std::string> wanted;
  if (code) {
    std::string trimmed = text::trim(*code);
    if (trimmed.size() >= 8) wanted = text::to_lower(trimmed);
  }
  auto st = sql::prepare(conn,
                         "SELECT contact, lower(description || ' ' || source_snippet), deadline_ts FROM tasks "
                         "WHERE kind = 'meeting' AND contact IS NOT NULL AND trim(contact) != '' "
                         "AND deadline_ts BETWEEN ?1 AND ?2");
  if (!st) return std::nullopt;
  st->bind(1, started_at - 86'400'000);
  st->bind(2, started_at + 86'400'000);
  struct Candidate {
    std::string contact, text;
    int64_t deadline;
  };
  auto candidates = rows_of<Candidate>(
      *st, [](Row& r) { return std::optional(Candidate{r.text(0), r.text(1), r.integer(2)}); });
  if (wanted)
    for (const auto& c : candidates)
      if (c.text.find(*wanted) != std::string::npos) return c.contact;
  const Candidate* nearest = nullptr;
  int64_t best = 0;
  for (const auto& c : candidates) {
    int64_t d = c.deadline > started_at ? c.deadline - started_at : started_at - c.deadline;
    if (d > 2'700'000 || (nearest && d >= best)) continue;
    nearest = &c;
    best = d;
  }
  return nearest ? std::optional(nearest->contact) : std::nullopt;
}

std::optional<std::vector<std::string>> meet_window_titles(sqlite3* conn, int64_t started_at,
                                                           std::optional<int64_t> ended_at) {
  auto st = sql::prepare(conn,
                         "SELECT window_title FROM events WHERE ts_utc BETWEEN ?1 AND ?2 "
                         "AND window_title LIKE 'Meet %' ORDER BY ts_utc LIMIT 40");
  if (!st) return std::nullopt;
  st->bind(1, started_at - 60'000);
  st->bind(2, ended_at.value_or(started_at + 10'800'000));
  for (const auto& title : rows_of<std::string>(*st, [](Row& r) { return std::optional(r.text(0)); })) {
    auto name = meet_title_name(title);
    if (!name) continue;
    if (auto names = names_in_title(*name); !names.empty()) return names;
  }
  return std::nullopt;
}

}  // namespace storage::held
