#pragma once
// The notes store: Notepad notes, what was written down lately, the local
// clock and day labels of times, and the marks of the notes index (which
// rows of the indexed tables are embedded, and with what text).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace storage {

class Storage;

// ---- Notepad notes ----

// How much takes or a piece sound like the user, what that was measured on,
// and what was kept out and learned (stored as compact JSON in this member
// order). Read back from that object or from an array of the six values;
// every field is required and other keys are skipped.
struct VoiceMatch {
  static constexpr const char* record_name = "VoiceMatch";
  static constexpr std::string_view fields_[] = {"scores", "measured_on", "where", "examples", "kept_out", "learned"};
  static constexpr std::span<const std::string_view> fields{fields_};
  std::vector<std::optional<int>> scores;  // 0..255 or null
  uint64_t measured_on = 0;
  std::string where;
  std::vector<std::string> examples, kept_out, learned;
  bool operator==(const VoiceMatch&) const = default;
  static Result<VoiceMatch> read_record(const nlohmann::json& v);
};
std::string voice_json(const VoiceMatch& v);
// The record kept as text; the error names a field given twice ("duplicate
// field `where`") or left out ("missing field `learned`").
Result<VoiceMatch> voice_from_json(std::string_view text);

struct NoteRecord {
  std::string id, title, body, origin;
  std::optional<std::string> session_id;
  int64_t created_at = 0;
  std::optional<int64_t> edited_at;
  std::optional<VoiceMatch> voice;
};

// Writes a note (title and body trimmed) and returns its id; for an origin
// other than "written", a note of that origin from the last five minutes
// sharing 60% of its content words is returned instead of a new one.
// "failed to insert a note" when the write fails.
Result<std::string> insert_nimbo_note(const Storage& store, std::string_view title, std::string_view body,
                                      std::string_view origin, std::optional<std::string_view> session_id);
// True when a note was changed (edited_at set even for the same text).
bool update_nimbo_note(const Storage& store, std::string_view id, std::string_view title, std::string_view body);
void delete_nimbo_note(const Storage& store, std::string_view id);
// Newest first.
std::vector<NoteRecord> list_nimbo_notes(const Storage& store, int64_t limit);
std::optional<NoteRecord> get_nimbo_note(const Storage& store, std::string_view id);
void set_nimbo_note_voice(const Storage& store, std::string_view id, const VoiceMatch& voice);
// Keeps one score (null for none) in a note's voice record; a note without
// a readable one is left alone.
void set_nimbo_note_score(const Storage& store, std::string_view id, std::optional<int> score);

// ---- What was written down lately ----

// A Notepad note, a card the in-call helper showed, or a finished meeting
// note, as the recent-notes readers list them.
struct RecentNote {
  std::string kind;  // "note", "card" or "meeting"
  std::string id;
  std::string title;
  std::string body;                 // a meeting's summary, else its transcript's start
  std::vector<std::string> people;  // a card's or meeting's roster names
  int64_t created_at = 0;           // a meeting's start
};

// The items created at or after `since`, newest first, at most `limit`,
// each as `note_hit` shows it (a card's body ends with its "Say:" line);
// bodies keep their first `body_chars` characters. A kind that cannot be
// read is left out; the others are still listed.
std::vector<RecentNote> recent_notes(const Storage& store, int64_t since, size_t limit, size_t body_chars = 2000);

// Local "%H:%M" of an epoch-ms time; empty when out of range.
std::string time_label(int64_t ms);

// Local day and abbreviated month of an epoch-ms time ("7 Mar"); empty when
// out of range.
std::string day_label(int64_t ms);
// Local time of an epoch-ms time in a strftime pattern; empty when out of
// range.
std::string local_label(int64_t ms, const char* pattern);
// The same with English day and month names whatever the process's locale
// (GTK sets it from the environment).
std::string english_label(int64_t ms, const char* pattern);

// ---- The notes index ----

// The tables whose rows the notes index embeds; each keeps in indexed_hash
// the hash of the text last embedded.
enum class NoteKind { note, card, meeting, gcal, gdoc, smdoc };

// "note", "card", "meeting", "gcal", "gdoc" or "smdoc": the kind as the
// question index and the memory search name it.
std::string_view note_kind_name(NoteKind kind);
// The kind of such a name; none for any other text.
std::optional<NoteKind> note_kind_from(std::string_view name);

// One remembered note, card, meeting, calendar event, document or
// remote-memory part, ready to show.
struct NoteHit {
  std::string kind;
  std::string ref_id;
  std::string title;
  std::string text;
  std::vector<std::string> people;  // names, may be empty
  int64_t at = 0;                   // epoch ms
};

// One text waiting to be embedded: the row's kind and id, the text, and the
// text's content hash.
struct IndexItem {
  NoteKind kind = NoteKind::note;
  std::string id;
  std::string text;
  std::string hash;
};

// The content hash of a text: SipHash-1-3 (zero keys) of its bytes and one
// byte 0xFF, as 16 lower-case hex digits. A stored format.
std::string content_hash(std::string_view text);

// The items whose text is not in the index as it reads now (notes, then
// cards, finished meetings, calendar events, Drive files, and remote-memory
// parts never indexed), at most limit, earlier kinds first. A kind whose
// read fails is left out of this pass.
std::vector<IndexItem> notes_needing_index(const Storage& store, int64_t limit);

// The item of that kind and id, ready to show; none for another kind, a
// row that is gone or a failed read.
std::optional<NoteHit> note_hit(const Storage& store, std::string_view kind, std::string_view ref_id);

// The people of a meeting's participants text: its lines trimmed, without
// blank lines and the call window's own labels ("Mute", "You", ...), in
// order, repeats kept.
std::vector<std::string> participant_names(std::optional<std::string_view> participants);

// Records the hash the index embedded for one row of the kind's table. A
// failure is dropped: the row stays due and a later pass offers it again.
void mark_note_indexed(const Storage& store, NoteKind kind, std::string_view id, std::string_view hash);

// An embedding as stored: each component as 4 little-endian bytes of its
// IEEE-754 single-precision form, in order, nothing else.
std::string embedding_blob(std::span<const float> vector);
// The components of such a blob; none when its length is not a multiple
// of 4.
std::optional<std::vector<float>> embedding_from_blob(std::string_view bytes);

}  // namespace storage
