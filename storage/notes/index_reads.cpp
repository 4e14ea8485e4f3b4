// The notes index's reads: which rows of the six indexed tables must be
// embedded (again), the text each one is embedded with, and a hit turned
// back into something to show.
#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "core/db_lock.h"
#include "core/text.h"
#include "storage/google/google.h"
#include "storage/meetings/meetings.h"
#include "storage/text_helpers/text_helpers.h"
#include "storage/notes/notes.h"
#include "storage/remote_memory/remote_memory.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {

// The rows each pass looks at, newest first: the bounds keep one pass's
// hashing small and old rows out of the index.
constexpr int64_t kNoteRows = 500;
constexpr int64_t kCardRows = 500;
constexpr int64_t kMeetingRows = 300;
constexpr int64_t kEventRows = 2000;
constexpr int64_t kFileRows = 1000;

constexpr size_t kMeetingSummaryChars = 2000;
constexpr size_t kTranscriptChars = 1500;
constexpr size_t kMeetingMinTranscript = 200;
constexpr size_t kFileIndexChars = 6000;
constexpr size_t kFileHitChars = 1500;

std::string joined_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// A meeting's title, or its service when it has none.
std::string meeting_title(const std::optional<std::string>& title, std::string_view service) {
  std::string t = text::trim(title.value_or(""));
  return t.empty() ? text::trim(service) : t;
}

// A card's body and, when it has one, what to say.
std::string card_body(std::string_view body, std::string_view say) {
  std::string out(body);
  if (auto s = text::trim(say); !s.empty()) out += "\nSay: " + s;
  return out;
}

// What a meeting is about: its summary, else the start of its transcript.
std::string meeting_body(std::string_view summary, std::string_view transcript, size_t summary_chars) {
  if (auto s = text::trim(summary); !s.empty()) return text::first_chars(s, summary_chars);
  return text::first_chars(text::trim(transcript), kTranscriptChars);
}

struct MeetingRow {
  std::string id, title;
  std::optional<std::string> participants, summary;
  std::string transcript;
  std::optional<std::string> mark;
};

// A meeting's index text; none while it has no summary and too little
// transcript to say anything.
std::optional<std::string> meeting_text(const MeetingRow& m) {
  const bool has_summary = m.summary && !text::trim(*m.summary).empty();
  if (!has_summary && text::char_count(text::trim(m.transcript)) < kMeetingMinTranscript) return std::nullopt;
  std::string out = m.title;
  if (auto names = participant_names(m.participants); !names.empty()) out += "\nWith " + joined_names(names);
  if (auto body = meeting_body(m.summary.value_or(""), m.transcript, kMeetingSummaryChars); !body.empty())
    out += "\n" + body;
  return out;
}

// Adds the item unless the row's mark says this very text is indexed.
void add_if_changed(std::vector<IndexItem>& out, NoteKind kind, std::string id, std::string text,
                    const std::optional<std::string>& mark) {
  std::string hash = content_hash(text);
  if (mark && *mark == hash) return;
  out.push_back(IndexItem{kind, std::move(id), std::move(text), std::move(hash)});
}

// Runs a read of the due rows of one kind; a failing read adds nothing.
template <class Map>
void read_kind(sqlite3* conn, std::string_view query, int64_t rows, Map map) {
  auto st = sql::prepare(conn, query);
  if (!st) return;
  st->bind(1, rows);
  while (st->step() == SQLITE_ROW) map(*st);
}

void due_notes(sqlite3* conn, std::vector<IndexItem>& out) {
  read_kind(conn, "SELECT id, title, body, indexed_hash FROM nimbo_notes ORDER BY created_at DESC LIMIT ?1",
            kNoteRows, [&](const sql::Stmt& st) {
              RowReader r{st};
              auto id = r.text(0), title = r.text(1), body = r.text(2);
              auto mark = r.opt_text(3);
              if (!r.ok) return;
              add_if_changed(out, NoteKind::note, std::move(id),
                             text::trim(text::trim(title) + "\n" + text::trim(body)), mark);
            });
}

void due_cards(sqlite3* conn, std::vector<IndexItem>& out) {
  read_kind(conn,
            "SELECT id, title, body, COALESCE(say, ''), indexed_hash FROM helper_cards "
            "ORDER BY created_at DESC LIMIT ?1",
            kCardRows, [&](const sql::Stmt& st) {
              RowReader r{st};
              auto id = r.text(0), title = r.text(1), body = r.text(2), say = r.text(3);
              auto mark = r.opt_text(4);
              if (!r.ok) return;
              // Not trimmed as a whole: a card without a title keeps its
              // leading line break, as it always has been indexed.
              add_if_changed(out, NoteKind::card, std::move(id),
                             text::trim(title) + "\n" + card_body(text::trim(body), say), mark);
            });
}

void due_meetings(sqlite3* conn, std::vector<IndexItem>& out) {
  read_kind(conn,
            "SELECT id, title, service, participants, summary, transcript, indexed_hash FROM meeting_notes "
            "WHERE ended_at IS NOT NULL ORDER BY started_at DESC LIMIT ?1",
            kMeetingRows, [&](const sql::Stmt& st) {
              RowReader r{st};
              MeetingRow m;
              m.id = r.text(0);
              auto title = r.opt_text(1);
              m.title = meeting_title(title, r.text(2));
              m.participants = r.opt_text(3);
              m.summary = r.opt_text(4);
              m.transcript = r.text(5);
              m.mark = r.opt_text(6);
              if (!r.ok) return;
              if (auto text = meeting_text(m)) add_if_changed(out, NoteKind::meeting, std::move(m.id), *text, m.mark);
            });
}

void due_events(sqlite3* conn, std::vector<IndexItem>& out) {
  for (auto& [event, mark] : held::gcal_events_with_index_marks(conn, kEventRows))
    add_if_changed(out, NoteKind::gcal, event.id, event.text(), mark);
}

std::string file_label(std::string mime) {
  google::GdriveFile f;
  f.mime = std::move(mime);
  return f.kind_label();
}

void due_files(sqlite3* conn, std::vector<IndexItem>& out) {
  read_kind(conn,
            "SELECT id, name, mime, text, indexed_hash FROM google_drive_files ORDER BY modified_ms DESC LIMIT ?1",
            kFileRows, [&](const sql::Stmt& st) {
              RowReader r{st};
              auto id = r.text(0), name = r.text(1), mime = r.text(2), body = r.text(3);
              auto mark = r.opt_text(4);
              if (!r.ok) return;
              add_if_changed(out, NoteKind::gdoc, std::move(id),
                             file_label(std::move(mime)) + ": " + name + "\n" + text::first_chars(body, kFileIndexChars),
                             mark);
            });
}

// One row read by a hit's query; none when it is missing or unreadable.
// On a read connection, so searches side by side never queue on the lock
// for their hits.
template <class Map>
auto read_one(const Storage& store, std::string_view query, std::string_view id, Map map)
    -> std::invoke_result_t<Map, RowReader&> {
  ReadConn reader(store);
  auto st = sql::prepare(reader.conn(), query);
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  RowReader r{*st};
  auto hit = map(r);
  if (!r.ok) return std::nullopt;
  return hit;
}

std::optional<NoteHit> note_row_hit(const Storage& store, std::string_view id) {
  return read_one(store, "SELECT title, body, created_at FROM nimbo_notes WHERE id = ?1", id,
                  [](RowReader& r) -> std::optional<NoteHit> {
                    NoteHit h;
                    h.title = r.text(0);
                    h.text = r.text(1);
                    h.at = r.integer(2);
                    return h;
                  });
}

std::optional<NoteHit> card_hit(const Storage& store, std::string_view id) {
  return read_one(store,
                  "SELECT h.title, h.body, COALESCE(h.say, ''), h.created_at, n.participants FROM helper_cards h "
                  "LEFT JOIN meeting_notes n ON n.id = h.note_id WHERE h.id = ?1",
                  id, [](RowReader& r) -> std::optional<NoteHit> {
                    NoteHit h;
                    h.title = r.text(0);
                    auto body = r.text(1), say = r.text(2);
                    h.text = card_body(body, say);
                    h.at = r.integer(3);
                    h.people = participant_names(r.opt_text(4));
                    return h;
                  });
}

std::optional<NoteHit> meeting_hit(const Storage& store, std::string_view id) {
  return read_one(store,
                  "SELECT title, service, participants, summary, transcript, started_at FROM meeting_notes "
                  "WHERE id = ?1",
                  id, [](RowReader& r) -> std::optional<NoteHit> {
                    NoteHit h;
                    auto title = r.opt_text(0);
                    h.title = meeting_title(title, r.text(1));
                    h.people = participant_names(r.opt_text(2));
                    auto summary = r.opt_text(3);
                    auto transcript = r.text(4);
                    h.text = meeting_body(summary.value_or(""), transcript, SIZE_MAX);
                    h.at = r.integer(5);
                    return h;
                  });
}

std::optional<NoteHit> event_hit(const Storage& store, std::string_view id) {
  auto event = gcal_event(store, id);
  if (!event) return std::nullopt;
  return NoteHit{{}, {}, event->title, event->text(), event->attendee_names(), event->start_ms};
}

std::optional<NoteHit> file_hit(const Storage& store, std::string_view id) {
  auto file = gdrive_file(store, id);
  if (!file) return std::nullopt;
  return NoteHit{{}, {}, fmt::format("{} ({})", file->name, file->kind_label()),
                 text::first_chars(file->text, kFileHitChars), {}, file->modified_ms};
}

std::optional<NoteHit> part_hit(const Storage& store, std::string_view id) {
  return read_one(store,
                  "SELECT d.title, d.kind, p.text, d.updated_ms FROM supermemory_doc_parts p "
                  "JOIN supermemory_docs d ON d.key = p.doc_key WHERE p.id = ?1",
                  id, [](RowReader& r) -> std::optional<NoteHit> {
                    NoteHit h;
                    auto title = r.text(0), kind = text::trim(r.text(1));
                    h.title = text::trim(title).empty() ? std::string("A document in your Supermemory") : title;
                    if (!kind.empty() && kind != "text") h.title += " (" + kind + ")";
                    h.text = r.text(2);
                    h.at = r.integer(3);
                    return h;
                  });
}

}  // namespace

std::optional<NoteKind> note_kind_from(std::string_view name) {
  for (auto kind : {NoteKind::note, NoteKind::card, NoteKind::meeting, NoteKind::gcal, NoteKind::gdoc, NoteKind::smdoc})
    if (note_kind_name(kind) == name) return kind;
  return std::nullopt;
}

std::vector<IndexItem> notes_needing_index(const Storage& store, int64_t limit) {
  const int64_t wanted = std::max<int64_t>(limit, 0);
  std::vector<IndexItem> out;
  {
    auto guard = db_lock::lock(store.db());
    sqlite3* conn = guard.conn();
    due_notes(conn, out);
    due_cards(conn, out);
    due_meetings(conn, out);
    due_events(conn, out);
    due_files(conn, out);
    held::unindexed_supermemory_parts(conn, out, wanted);
  }
  if (out.size() > static_cast<uint64_t>(wanted)) out.resize(static_cast<size_t>(wanted));
  return out;
}

std::optional<NoteHit> note_hit(const Storage& store, std::string_view kind, std::string_view ref_id) {
  auto parsed = note_kind_from(kind);
  if (!parsed) return std::nullopt;
  std::optional<NoteHit> hit;
  switch (*parsed) {
    case NoteKind::note: hit = note_row_hit(store, ref_id); break;
    case NoteKind::card: hit = card_hit(store, ref_id); break;
    case NoteKind::meeting: hit = meeting_hit(store, ref_id); break;
    case NoteKind::gcal: hit = event_hit(store, ref_id); break;
    case NoteKind::gdoc: hit = file_hit(store, ref_id); break;
    case NoteKind::smdoc: hit = part_hit(store, ref_id); break;
  }
  if (!hit) return std::nullopt;
  hit->kind = std::string(kind);
  hit->ref_id = std::string(ref_id);
  return hit;
}

std::vector<std::string> participant_names(std::optional<std::string_view> participants) {
  if (!participants) return {};
  return content_lines(*participants);
}

}  // namespace storage
