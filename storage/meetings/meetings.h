#pragma once
// The meeting store: meeting notes with their transcripts, rosters and
// codes, the commitment scan marks, the thread that carried a call's link,
// helper cards, meeting preparation, the loops that calls settle, and
// forgetting a meeting.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/meeting_transcript.h"
#include "core/result.h"
#include "core/summary_md.h"
#include "storage/forget/forget.h"
#include "storage/loops/loops.h"

struct sqlite3;

namespace storage {

class Storage;

// ---- Rosters and meeting codes ----

// One of the meeting window's controls ("mute", "raise hand", "more
// options", ...), trimmed and in any letter case.
bool is_call_window_label(std::string_view name);
// A roster entry that names a person: not blank and not a window control.
bool is_participant_name(std::string_view name);

// The names of a stored roster (one per line): lines that name a person,
// copied unchanged, in order.
std::vector<std::string> roster_names(std::string_view roster);

// The first Meet-style code (groups of 3, 4 and 3 characters joined by "-")
// among the lower-cased text's runs of letters, digits, "-" and "_", else
// the first run of 9 to 11 digits.
std::optional<std::string> meet_code_in_text(std::string_view text);

// The meeting code of the first call link (Meet, Zoom, Teams) in a text.
std::optional<std::string> meeting_code_in_task(std::string_view text);


// ---- Meeting notes ----

// One meeting note as the pages receive it.
struct MeetingNote {
  std::string id;
  std::string service;
  std::optional<std::string> title;
  int64_t started_at = 0;
  std::optional<int64_t> ended_at;
  std::string transcript;
  std::optional<std::string> summary;
  std::optional<std::string> meeting_code;
  std::vector<std::string> participants;
  std::vector<summary_md::Block> summary_blocks;
  std::vector<meeting_transcribe::Line> transcript_lines;
  std::optional<std::string> others_name;
  std::string display_title;
  int64_t dropped = 0;
  std::string my_notes;
  std::optional<int64_t> my_notes_at;
  std::optional<int64_t> summarised_at;
};

// The note's JSON form, keys in field order ("others_name" left out when
// there is none).
jsonx::ordered_json meeting_note_json(const MeetingNote& note);

// Writes. They drop a failed statement after logging "[meeting] note {id}
// not saved: {error}" (no content).

// A new open note with a fresh id; an error when the row was not written.
Result<std::string> start_meeting_note(const Storage& store, std::string_view service,
                                       std::optional<std::string_view> title);
// Closes the note. A blank transcript keeps the stored one; any other text
// replaces the live part and keeps the stored cloud sections.
void end_meeting_note(const Storage& store, std::string_view id, std::string_view transcript, int64_t dropped);
void reopen_meeting_note(const Storage& store, std::string_view id);
// A save during the call: replaces the live part of the stored transcript
// (the cloud sections stay), the dropped count and the progress time.
void update_meeting_transcript(const Storage& store, std::string_view id, std::string_view transcript,
                               int64_t dropped);
// A save of the whole column, for a resumed call whose live transcript was
// seeded with the stored one.
void replace_meeting_transcript(const Storage& store, std::string_view id, std::string_view transcript,
                                int64_t dropped);
// Sets one side's cloud section (others: the system-audio side).
void merge_cloud_transcript(const Storage& store, std::string_view id, bool others, std::string_view cloud_text);
// Deletes the note when its transcript is blank and it lasted under a
// minute; true when it was deleted.
bool discard_empty_meeting_note(const Storage& store, std::string_view id);
// Start-up: closes the notes a previous run left open (at their last save,
// else their start) and deletes blank notes under a minute long; the number
// closed.
int64_t close_orphaned_meeting_notes(const Storage& store);
// The first code seen wins; names join the roster, merged.
void note_meeting_details(const Storage& store, std::string_view id, std::optional<std::string_view> code,
                          const std::vector<std::string>& names);
void set_meeting_participants(const Storage& store, std::string_view id, const std::vector<std::string>& names);
void set_meeting_summary(const Storage& store, std::string_view id, std::string_view summary);
void clear_meeting_summary(const Storage& store, std::string_view id);
// True when a note changed.
bool set_meeting_my_notes(const Storage& store, std::string_view id, std::string_view text);
void mark_meeting_edges_scanned(const Storage& store, std::string_view id);

// Reads. An error reads as the empty answer; unreadable rows are skipped.

struct ResumableNote {
  std::string id;
  std::string transcript;
};
// The newest note with exactly this code (trimmed) started within the
// window before now.
std::optional<ResumableNote> resumable_meeting_note(const Storage& store, std::string_view code, int64_t window_ms);

// The newest notes, with empty rosters filled in from the meeting loops of
// that time or the Meet window titles captured during the call.
std::vector<MeetingNote> list_meeting_notes(const Storage& store, int64_t limit);

struct MeetingFull {
  std::string title;
  std::string participants;
  std::string summary;
  std::string transcript;
  int64_t started_at = 0;
};
// A note with no dropped audio.
std::optional<MeetingFull> meeting_full(const Storage& store, std::string_view id);

struct MeetingBrief {
  std::string title;
  std::string participants;
  std::string summary;
};
std::optional<MeetingBrief> meeting_brief(const Storage& store, std::string_view id);
// Marks the briefs delivered into a chat seen at `at`; true when a row
// changed (false on a failed write).
bool mark_meeting_brief_seen_by_chat(const Storage& store, std::string_view chat_id, int64_t at);
// The same for the brief of a meeting loop; true when it was unseen.
bool mark_meeting_brief_seen(const Storage& store, std::string_view task_id, int64_t at);

// The roster's lines, trimmed, empty ones dropped.
std::vector<std::string> meeting_participants(const Storage& store, std::string_view id);

// The earliest kept note overlapping [from, to]: (id, title or service).
std::optional<std::pair<std::string, std::string>> meeting_overlapping(const Storage& store, int64_t from, int64_t to);

// Notes of the 40 newest with a summary, no dropped audio and not yet
// folded into the world model; at most limit.
std::vector<MeetingNote> undigested_meetings(const Storage& store, int64_t limit);

// Finished notes with a transcript over 200 characters not yet read for
// relationship edges: (id, transcript), newest first.
std::vector<std::pair<std::string, std::string>> meetings_needing_edges(const Storage& store, int64_t limit);

// "title\x1Fstarted_at\x1Froster" of every note with a roster, newest
// first; the database's error text on failure.
Result<std::vector<std::string>> meetings_with_participants(const Storage& store);

// The summary line of a meeting's forget preview: the summary cut to 120
// characters.
std::vector<std::string> summary_preview_lines(std::string_view summary);

// ---- Commitment scan marks ----

struct UnscannedMeeting {
  std::string id;
  std::string service;
  std::optional<std::string> title;
  int64_t ended_at = 0;
  std::string transcript;
  std::vector<std::string> participants;
  std::optional<std::string> meeting_code;
};

// Notes that ended in [from, to], not yet read for commitments, with more
// than 80 characters of transcript; oldest end first.
std::vector<UnscannedMeeting> meetings_needing_commitments(const Storage& store, int64_t from, int64_t to,
                                                           int64_t limit);
void mark_meeting_commitments_scanned(const Storage& store, std::string_view id, int64_t at);
// Marks every unread note that ended before `before`; the number marked.
int64_t skip_old_meetings_for_commitments(const Storage& store, int64_t before, int64_t at);

// ---- The thread that carried a meeting code ----

struct ThreadMessage {
  std::optional<std::string> sender;
  std::string direction;
  std::string text;
  int64_t ts = 0;
};

struct MeetingThread {
  std::string conversation_id;
  std::string title;
  std::string app_name;
  bool is_group = false;
  bool filed_as_mail = false;  // the thread's mail mark
  std::string direction;  // of the message that carried the code
  int64_t ts = 0;
  std::vector<ThreadMessage> messages;  // the 24 newest, oldest first
};

// The chat or mail conversation of the newest message holding the code
// (not a web page), with its last messages; none for a code under 8 bytes.
std::optional<MeetingThread> meeting_thread_for_code(const Storage& store, std::string_view code);

// ---- Helper cards ----

// A card the in-call helper showed.
struct HelperCard {
  std::string kind;
  std::string title;
  std::string body;
  std::vector<std::string> sources;
  std::string label;
  std::optional<std::string> say;
  double confidence = 0;
  int64_t created_at = 0;
};

struct HelperHistoryCard {
  std::string kind;
  std::string label;
  std::string title;
  std::string body;
  std::optional<std::string> say;
  std::vector<std::string> sources;
  double confidence = 0;
  int64_t at = 0;
};

struct HelperHistoryMeeting {
  std::string note_id;
  std::string service;
  int64_t started_at = 0;
  std::optional<int64_t> ended_at;
  std::vector<std::string> participants;
  std::vector<HelperHistoryCard> cards;
};

jsonx::ordered_json helper_history_json(const HelperHistoryMeeting& meeting);

// Nothing is stored for a blank note id.
void save_helper_card(const Storage& store, std::string_view note_id, const HelperCard& card);
std::vector<std::string> helper_card_ids_for(const Storage& store, std::string_view note_id);
// The newest `limit` calls with their cards in the order shown.
std::vector<HelperHistoryMeeting> helper_history(const Storage& store, int64_t limit);

// ---- Meeting preparation ----

struct PrepQuestion {
  std::string question;
  std::optional<std::string> answer;
};

struct Prediction {
  std::string point;
  std::string why;
  std::string source;
  std::optional<std::string> say;
};

struct MeetingPrep {
  std::string task_id;
  std::optional<std::string> code;
  std::vector<std::string> participants;
  std::string agenda;
  std::vector<PrepQuestion> questions;
  std::vector<Prediction> predictions;
  bool thin = false;
  std::optional<int64_t> meeting_at;
  int64_t updated_at = 0;
  std::optional<std::string> last_time;
  std::vector<std::string> dropped;
};

jsonx::ordered_json prep_question_json(const PrepQuestion& q);
jsonx::ordered_json prediction_json(const Prediction& p);
jsonx::ordered_json meeting_prep_json(const MeetingPrep& prep);
// Strict reads of stored lists: a missing or repeated key fails the whole
// list.
Result<std::vector<PrepQuestion>> prep_questions_from_json(std::string_view text);
Result<std::vector<Prediction>> predictions_from_json(std::string_view text);

// Replaces the loop's preparation (updated_at is the record's).
void save_meeting_prep(const Storage& store, const MeetingPrep& prep);
std::optional<MeetingPrep> meeting_prep_for_task(const Storage& store, std::string_view task_id);
// Prepared within the last day for a meeting at most six hours under way.
std::optional<MeetingPrep> meeting_prep_for_code(const Storage& store, std::string_view code);
// Prepared within the last day for a meeting within two hours of now that
// one of the names attends (whole names, ASCII case ignored).
std::optional<MeetingPrep> meeting_prep_for_people(const Storage& store, const std::vector<std::string>& names);

// ---- Loops that calls settle ----

// A meeting ahead: its loop and the code of its call when one is known.
struct UpcomingMeetingEntry {
  Task task;
  std::optional<std::string> code;
};

// Closes the meeting loops an attended call settled and the loops that
// asked to join a call that was attended; their ids, booked meetings first.
std::vector<std::string> resolve_tasks_from_meetings(const Storage& store);
// Open meeting loops and calendar meetings of the next 48 hours, soonest
// first, without duplicates.
std::vector<UpcomingMeetingEntry> upcoming_meeting_tasks(const Storage& store);
// The same, taking the loops from `listed` (what list_tasks gave), for a
// caller that has read them already.
std::vector<UpcomingMeetingEntry> upcoming_meeting_tasks(const Storage& store, const std::vector<Task>& listed);
// Dismissed meeting loops due after `after` and created at or after `since`.
std::set<std::string> dismissed_upcoming_meetings(const Storage& store, int64_t since, int64_t after);
// The upcoming-meetings test of one loop against the attended codes (lower
// case) and the window [now, horizon].
std::optional<UpcomingMeetingEntry> upcoming_entry_for_task(const Task& task, const std::vector<AttendedCall>& attended,
                                                            int64_t now, int64_t horizon);

// A calendar event as a meeting ahead: none for an all-day event, one
// starting more than an hour before now or after the horizon, one the user
// declined, one with nobody but the user and rooms and no call link, or one
// whose call was attended.
std::optional<UpcomingMeetingEntry> calendar_meeting_candidate(const google::GcalEvent& event, int64_t now,
                                                              int64_t horizon,
                                                              const std::vector<AttendedCall>& attended);

// The loops' meetings followed by the calendar meetings that no listed
// meeting duplicates (same code, or the same person within an hour),
// soonest first, meetings without a time last.
std::vector<UpcomingMeetingEntry> merge_upcoming(std::vector<UpcomingMeetingEntry> loops,
                                                 std::vector<UpcomingMeetingEntry> calendar);

// ---- Forgetting a meeting ----

// On the forget flow's held connection, inside its transaction: the
// manifest of everything kept about the note (edge strengths as of now),
// and with `apply` its removal, each step checked against the manifest.
Result<ForgetManifest> forget_meeting(sqlite3* conn, std::string_view note_id, bool apply, int64_t now);

}  // namespace storage

namespace storage::held {

// On a held connection: the contact of the meeting loop a call belongs to
// (by its code, else the loop due nearest its start within 45 minutes).
std::optional<std::string> meeting_tasks_between(sqlite3* conn, std::optional<std::string_view> code,
                                                 int64_t started_at);
// On a held connection: the people a call's Meet window titles name.
std::optional<std::vector<std::string>> meet_window_titles(sqlite3* conn, int64_t started_at,
                                                           std::optional<int64_t> ended_at);
// On a held connection: meetings_with_participants.
Result<std::vector<std::string>> meetings_with_participants(sqlite3* conn);
// On a held connection: the episodes that covered a meeting, one line each.
Result<std::vector<std::string>> meeting_episode_lines(sqlite3* conn, std::string_view note_id);

}  // namespace storage::held

namespace notch {

// The setting "user_name", else the account's first name.
std::string user_first_name(const storage::Storage& store);
// Stores the cleaned name as "user_name" (a failed write is dropped) and
// answers the first name now in force.
std::string set_user_name(const storage::Storage& store, std::string_view name);

}  // namespace notch
