// The voice store: voice drafts and voice lessons.
#include "storage/writing/writing.h"

#include "storage/conversations/conversations.h"
#include "storage/storage.h"

namespace your_voice {
std::string normalise_phrase(std::string_view text) { return std::string(text); }
std::optional<std::string> record_drafts(const storage::Storage&, std::string_view, std::string_view,
                                         std::string_view, const std::vector<DraftEntry>&,
                                         const std::optional<FirstTry>&) {
  return std::nullopt;
}
std::optional<std::string> record_draft(const storage::Storage&, std::string_view, std::string_view,
                                        std::string_view, std::string_view, Percent, std::string_view, Percent) {
  return std::nullopt;
}
void insert_draft(sqlite3*, const NewDrafts&) {}
std::optional<std::pair<std::string, std::string>> waiting_email_draft(const storage::Storage&, int64_t) {
  return std::nullopt;
}
void set_draft_outcome(const storage::Storage&, const DraftOutcome&) {}
void expire_waiting_email_drafts(const storage::Storage&, int64_t) {}
std::vector<Waiting> waiting_drafts_due(const storage::Storage&, int64_t) { return {}; }
void set_batch_outcome(const storage::Storage&, const BatchOutcome&) {}
std::vector<EditedPiece> edited_piece_drafts(const storage::Storage&, int64_t) { return {}; }
std::optional<std::string> draft_note_id(const storage::Storage&, std::string_view) { return std::nullopt; }
bool note_has_draft(const storage::Storage&, std::string_view) { return false; }
void label_batch(const storage::Storage&, std::string_view, std::string_view, std::string_view, std::string_view) {}
std::optional<std::string> last_opened_thread(const storage::Storage&, std::string_view, int64_t) {
  return std::nullopt;
}
std::pair<int64_t, int64_t> draft_counts(sqlite3*, int64_t, int64_t) { return {0, 0}; }
}  // namespace your_voice

namespace storage {
void count_voice_lesson(sqlite3*, std::string_view, std::string_view, std::string_view, std::string_view, int64_t) {}
void store_message_lessons(const Storage&, const LearnedLessons&) {}
void store_piece_lessons(const Storage&, const LearnedLessons&) {}
void avoid_phrase(const Storage&, std::string_view, int64_t) {}
void switch_off_voice_lesson(const Storage&, std::string_view, int64_t) {}
std::vector<std::string> voice_rules_for_app(const Storage&, std::string_view, std::string_view, size_t) { return {}; }
std::vector<std::string> voice_lessons_of_kind(const Storage&, std::string_view, std::string_view, std::string_view,
                                               size_t) {
  return {};
}
std::vector<SentMessage> sent_in_thread_between(const Storage&, int64_t, std::string_view, std::string_view) {
  return {};
}
}  // namespace storage

namespace storage::held {
std::vector<VoiceDraftRow> latest_voice_drafts(sqlite3*, size_t) { return {}; }
std::optional<double> average_voice_score(sqlite3*, int64_t) { return std::nullopt; }
std::vector<VoiceLessonRow> voice_lesson_rows(sqlite3*, std::string_view, size_t) { return {}; }
std::optional<std::string> voice_on_value(sqlite3*) { return std::nullopt; }
std::vector<SentMessage> own_messages_between(sqlite3*, std::string_view, std::string_view, int64_t, int64_t) {
  return {};
}
int64_t own_sample_count_since(sqlite3*, int64_t) { return 0; }
}  // namespace storage::held
