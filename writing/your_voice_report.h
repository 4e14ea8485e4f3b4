#pragma once
// The writing report the writing page shows: whether writing in the user's
// voice is on, how many drafts were sent as drafted, the average match, the
// latest drafts one per batch, the rules learned and the phrases avoided;
// and the lesson edits the page makes, each answering the report again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

struct sqlite3;

namespace storage {
class Storage;
}

namespace your_voice {

// One voice draft as the report shows it.
struct WritingDraft {
  std::string id;
  int64_t at = 0;
  std::string app;
  std::string thread;
  std::string purpose;
  std::optional<std::string> first_try;
  std::optional<int64_t> first_score;
  std::string text;
  std::optional<int64_t> score;  // none when stored as 0 or less
  std::optional<std::string> sent_text;
  std::string outcome;
  std::vector<std::string> learned;
  std::optional<std::string> kind;
  std::optional<std::string> title;
  std::optional<std::string> note_id;
  std::optional<int64_t> sent_score;
};

// One lesson, or a built-in stock phrase ("starter:" + phrase, count 0).
struct WritingLesson {
  std::string id;
  std::string kind;  // "rule" or "avoid"
  std::string text;
  std::string scope;  // "cut" for a phrase; else app and thread, those set, joined by " · "
  int64_t count = 0;
};

struct YourWritingSummary {
  bool on = true;
  std::pair<int64_t, int64_t> this_month;  // (batches sent, sent as drafted)
  std::pair<int64_t, int64_t> last_month;
  std::optional<int64_t> average;
  int64_t measured_on = 0;
  std::vector<WritingDraft> drafts;  // one per batch, at most 30
  std::vector<WritingLesson> lessons;
  std::vector<WritingLesson> avoid;
};
using WritingReport = YourWritingSummary;

// Keys in declared order, absent values as null.
jsonx::ordered_json writing_draft_json(const WritingDraft& d);
jsonx::ordered_json writing_lesson_json(const WritingLesson& l);
jsonx::ordered_json writing_report_json(const YourWritingSummary& r);

// Whether the stored text of your_voice_on means on: everything but an
// integer equal to 0 ("0", "-0", "00") does, a missing row too.
bool voice_on_text(const std::optional<std::string>& stored);
// The same, read on the connection the caller holds.
bool voice_on_setting(sqlite3* held);

// The scope a lesson is shown with.
std::string lesson_scope(std::string_view kind, std::string_view app, std::string_view thread);
// The lessons of a kind that are on (at most 60), on a held connection.
std::vector<WritingLesson> report_lessons(sqlite3* held, std::string_view kind);
// The same, taking the lock itself.
std::vector<WritingLesson> writing_lessons(const storage::Storage& store, std::string_view kind);

// Keeps the first draft of each batch, unless it was only "offered" and a
// later one of the batch was not; batches in the order of their first row,
// at most `limit`.
struct BatchedDraft {
  std::string batch;
  WritingDraft draft;
};
std::vector<WritingDraft> one_per_batch(std::vector<BatchedDraft> rows, size_t limit);

// The report under one hold of the lock. `phrases` are the stock phrases for
// the empty target; `now` in ms.
YourWritingSummary writing_report(const storage::Storage& store, const std::vector<std::string>& phrases, int64_t now);
// The report now, with the samples and stock phrases of the empty target.
YourWritingSummary writing_status(const storage::Storage& store);
// Stores `your_voice_on` as 1 or 0, then the status.
YourWritingSummary set_writing_on(const storage::Storage& store, bool on);
// The trimmed phrase becomes an avoid lesson everywhere (nothing for an
// empty one), then the status. A phrase longer than kMaxAvoidChars is
// refused: every draft's prompt carries the avoided phrases.
inline constexpr size_t kMaxAvoidChars = 200;
Result<YourWritingSummary> add_avoid(const storage::Storage& store, std::string_view text);
// Switches the lesson off, or allows the built-in phrase of a "starter:"
// id, then the status.
YourWritingSummary remove_lesson(const storage::Storage& store, std::string_view id);

}  // namespace your_voice
