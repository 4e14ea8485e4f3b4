#pragma once
// The voice store: drafts Nimbo wrote in the user's voice with what became
// of them (table voice_drafts), and the lessons learned from the user's
// edits (table voice_lessons). Every operation takes the database lock once
// and reports no error: a failed read gives none or an empty list, a failed
// write is dropped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace storage {
class Storage;
}

namespace your_voice {

// How much a text sounds like the user, 0 to 100; none when unscored.
using Percent = std::optional<uint8_t>;

inline constexpr int64_t kDraftDayMs = 86'400'000;       // an e-mail draft waits this long
inline constexpr int64_t kDraftDueMs = 600'000;          // a chat batch or edited piece is judged after this
inline constexpr int64_t kOpenedThreadMs = 900'000;      // a thread opened this recently names a draft's thread
inline constexpr size_t kLessonMaxChars = 200;

// Lower case (full Unicode) with every U+2019 read as an apostrophe: how
// stock phrases, cut phrases and the texts they are looked for in compare.
std::string normalise_phrase(std::string_view text);

// One drafted text and its percent (stored as 0 when there is none).
struct DraftEntry {
  std::string text;
  Percent score;
};
// The draft as first written, before the rewrite.
struct FirstTry {
  std::string text;
  Percent score;
};

// Records one batch of drafts for an app (and thread): none when the list is
// empty, the app is empty or the setting your_voice_on reads 0. The first
// try is kept only when, trimmed, it differs from the first draft trimmed.
// Returns the new batch id.
std::optional<std::string> record_drafts(const storage::Storage& store, std::string_view purpose,
                                         std::string_view app, std::string_view thread,
                                         const std::vector<DraftEntry>& drafts, const std::optional<FirstTry>& first);
// One typed draft and the text it was rewritten from, as one batch.
std::optional<std::string> record_draft(const storage::Storage& store, std::string_view purpose,
                                        std::string_view app, std::string_view thread, std::string_view typed,
                                        Percent score, std::string_view first, Percent first_score);

// What insert_draft writes: one row per entry, each with its own id.
struct NewDrafts {
  std::string batch;
  int64_t at = 0;
  std::string purpose;
  std::string app;
  std::string thread;
  std::vector<DraftEntry> drafts;
  std::optional<FirstTry> first;  // already kept or dropped by the caller
};
// On a held connection; a row whose insert fails is skipped.
void insert_draft(sqlite3* held, const NewDrafts& rows);

// The newest waiting e-mail draft made at or after `since`: (id, text).
std::optional<std::pair<std::string, std::string>> waiting_email_draft(const storage::Storage& store, int64_t since);

struct DraftOutcome {
  std::string id;
  bool same_words = false;  // "sent_as_is", else "edited"
  std::string sent_text;
};
void set_draft_outcome(const storage::Storage& store, const DraftOutcome& outcome);

// "not_sent" on every waiting e-mail draft made more than a day before now.
void expire_waiting_email_drafts(const storage::Storage& store, int64_t now);

// A waiting batch of chat drafts.
struct Waiting {
  std::string batch;
  std::string app;
  std::string thread;
  std::vector<std::pair<std::string, std::string>> drafts;  // (id, text) in row order
  int64_t at = 0;                                           // of the batch's first row
};
// Waiting batches other than e-mails and pieces made at least ten minutes
// before now, oldest first.
std::vector<Waiting> waiting_drafts_due(const storage::Storage& store, int64_t now);

struct SentText {
  std::string text;
  Percent score;
};
struct BatchOutcome {
  std::string batch;
  std::optional<std::string> chosen;  // the draft the user used
  std::string outcome;
  std::optional<SentText> sent;
};
// Without a chosen draft every row gets the outcome; with one every row
// becomes "offered", then (when sent is given) the chosen row gets the
// outcome with the sent text and its score.
void set_batch_outcome(const storage::Storage& store, const BatchOutcome& outcome);

// A waiting piece whose note was edited: the draft and the note's body.
struct EditedPiece {
  std::string id;
  std::string batch;
  std::string app;
  std::string thread;
  std::string text;
  std::string body;
};
// At most 3 waiting pieces whose note was last edited at least ten minutes
// before now, oldest draft first.
std::vector<EditedPiece> edited_piece_drafts(const storage::Storage& store, int64_t now);

std::optional<std::string> draft_note_id(const storage::Storage& store, std::string_view id);
bool note_has_draft(const storage::Storage& store, std::string_view note_id);
void label_batch(const storage::Storage& store, std::string_view batch, std::string_view kind, std::string_view title,
                 std::string_view note_id);

// The title of the app's conversation opened most recently at or after
// `since`.
std::optional<std::string> last_opened_thread(const storage::Storage& store, std::string_view app, int64_t since);

// A rule the learner took from an edit: its scope as the model gave it
// ("chat", "app", "everywhere").
struct LessonRule {
  std::string rule;
  std::string scope;
};

// (batches, sent as drafted) of the settled drafts other than pieces with
// from <= at < to, on a held connection; (0, 0) on error.
std::pair<int64_t, int64_t> draft_counts(sqlite3* held, int64_t from, int64_t to);

// The user's own writing pool as its reader hands it over: their posts and
// their messages, each in pool order.
struct PoolPost {
  std::string platform;
  std::string text;
};
struct PoolMessage {
  std::string text;
  std::string app_name;
  std::optional<std::string> url;
  std::string title;  // empty when there is none
};
struct OwnWritingPool {
  std::vector<PoolPost> posts;
  std::vector<PoolMessage> messages;
};

}  // namespace your_voice

namespace storage {

// What one learned draft teaches.
struct LearnedLessons {
  std::string draft_id;
  std::vector<your_voice::LessonRule> rules;
  std::vector<std::string> cut;
  std::string app;
  std::string thread;
  int64_t now = 0;
  std::string draft_text;
  std::string sent_text;
};

// Counts a lesson on a held connection: one row per (kind, text, app,
// thread) whatever the letter case; an off lesson stays off and uncounted.
// An empty text or one over 200 characters is ignored.
void count_voice_lesson(sqlite3* held, std::string_view kind, std::string_view text, std::string_view app,
                        std::string_view thread, int64_t now);
// The learned mark of the draft, its rules and the phrases really cut.
void store_message_lessons(const Storage& store, const LearnedLessons& lessons);
// As above, with every rule bound to the piece's app.
void store_piece_lessons(const Storage& store, const LearnedLessons& lessons);
// The user's own phrase to avoid everywhere (the caller trims it).
void avoid_phrase(const Storage& store, std::string_view phrase, int64_t now);
// "starter:{phrase}" allows a built-in phrase; any other id switches that
// lesson off.
void switch_off_voice_lesson(const Storage& store, std::string_view id, int64_t now);

// The user's own writing pool, under one lock: their posts of at least 60
// characters that reply to nobody (at most 200, newest first by posting
// time, else first seen) and their outgoing messages of 120 to 4000
// characters (at most 400, newest first). A failed read empties its list.
your_voice::OwnWritingPool own_writing_pool(const Storage& store);

// Rule texts bound to the app (not global ones), for its thread or all of
// it; thread-bound first, then most counted, then newest.
std::vector<std::string> voice_rules_for_app(const Storage& store, std::string_view app, std::string_view thread,
                                             size_t limit);
// Texts of one kind that apply to the app and thread, global ones included,
// in the same order.
std::vector<std::string> voice_lessons_of_kind(const Storage& store, std::string_view kind, std::string_view app,
                                               std::string_view thread, size_t limit);

}  // namespace storage

namespace storage::held {

// Rows for the writing report, read on the connection the report holds.

struct VoiceDraftRow {
  std::string id;
  std::string batch;
  int64_t at = 0;
  std::string app;
  std::string thread;
  std::string purpose;
  std::optional<std::string> first_try;
  std::optional<int64_t> first_score;
  std::string text;
  int64_t score = 0;
  std::optional<std::string> sent_text;
  std::string outcome;
  std::string learned;  // the stored JSON text; "[]" when NULL
  std::optional<std::string> kind;
  std::optional<std::string> title;
  std::optional<std::string> note_id;
  std::optional<int64_t> sent_score;
};
// The newest drafts, within one time the best scored first; unreadable rows
// are skipped.
std::vector<VoiceDraftRow> latest_voice_drafts(sqlite3* conn, size_t limit);
// The mean score of the drafts with a score above 0 made at or after since.
std::optional<double> average_voice_score(sqlite3* conn, int64_t since);

struct VoiceLessonRow {
  std::string id;
  std::string kind;
  std::string text;
  std::string app;
  std::string thread;
  int64_t count = 0;
};
// The lessons of a kind that are on, most counted first, then newest.
std::vector<VoiceLessonRow> voice_lesson_rows(sqlite3* conn, std::string_view kind, size_t limit);

// The stored text of your_voice_on, read past the settings cache; none when
// the row is missing or the read fails.
std::optional<std::string> voice_on_value(sqlite3* conn);

}  // namespace storage::held
