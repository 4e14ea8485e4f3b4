#pragma once
// The loop store: open promises and everything kept about them (their
// life, sources, similarity guards, review signals, work progress and
// finishing signals, check-ins, ready items, meeting loops, offers and
// document work).
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "storage/events/events.h"
#include "core/offer.h"

struct sqlite3;

namespace storage::sql {
class Stmt;
}

namespace storage {

class Storage;

// Loops (open promises)

// One loop as the program passes it around; fields in the order of its JSON
// form. Live loops are "open" or "snoozed"; "done", "dismissed" and
// "stale" are closed.
struct Task {
  std::string id;
  std::string description;
  std::string source_app_name;
  std::optional<std::string> source_window_title;
  std::string source_snippet;
  std::optional<std::string> source_line;
  std::optional<int64_t> deadline_ts;
  std::optional<std::string> deadline_label;
  std::string status;
  std::string confidence;
  std::optional<std::string> reasoning;
  int64_t created_at = 0;
  std::optional<int64_t> snoozed_until;
  std::optional<int64_t> last_reminded_at;
  int64_t reminder_count = 0;
  std::optional<std::string> completed_by;
  std::optional<std::string> completion_evidence;
  std::string kind = "task";
  std::optional<std::string> contact;
  bool also_needs_reply = false;
  std::optional<bool> is_dev;
  std::optional<int64_t> completed_at;
  std::optional<std::string> dismissal_classification;
  std::optional<std::string> dismissal_reasoning;
  std::optional<std::string> source_site;
  std::optional<std::string> completion_understanding;
  std::optional<std::string> continues_task_id;
};

// What an extraction step passes when it opens a loop.
struct NewTask {
  std::string description;
  std::optional<int64_t> source_event_id;
  std::optional<std::string> source_session_id;
  std::string source_app_name;
  std::optional<std::string> source_window_title;
  std::string source_snippet;
  std::optional<int64_t> deadline_ts;
  std::optional<std::string> deadline_label;
  std::string confidence;
  std::optional<std::string> reasoning;
  std::optional<std::string> source_line;
  std::optional<int64_t> at;  // the opening time; now when absent
};

// The thread an automatic close happened in, for the commitment log.
struct TaskThread {
  std::string app_name;
  std::optional<std::string> contact;
  std::optional<std::string> window_title;
};

// Something the loop machinery wants a person to look at; review_signal_json
// writes its eleven fields in this order, absent ones as null.
struct ReviewSignal {
  std::string id;
  std::string kind;
  std::string task_id;
  std::string description;
  std::optional<std::string> evidence;
  std::optional<std::string> source_app_name;
  std::optional<std::string> source_window_title;
  std::optional<std::string> reasoning;
  int64_t created_at = 0;
  bool reviewed = false;
  std::optional<bool> confirmed;
};
std::string review_signal_json(const ReviewSignal& signal);

struct TaskMeta {
  std::string id;
  std::optional<std::string> person_id;
  int64_t last_change = 0;
};

struct TaskDeadlineLabel {
  std::string id;
  std::string deadline_label;
  int64_t created_at = 0;
  std::optional<int64_t> deadline_ts;
};

struct TaskMissingDeadline {
  std::string id;
  std::string deadline_label;
  int64_t created_at = 0;
};

struct TrackedTask {
  std::string status;
  std::string description;
};

struct ClosedTask {
  std::string id;
  std::string description;
  std::optional<std::string> contact;
  std::optional<std::string> person_id;
  std::string status;
  std::optional<std::string> dismissal_classification;
  int64_t closed_at = 0;
};

struct ClosedTaskCount {
  std::string kind;
  std::string source_app_name;
  std::string status;
  int64_t count = 0;
};

struct ThreadKey {
  std::string app_name;
  std::string thread;
};

struct UnwantedDismissal {
  std::string description;
  std::optional<std::string> contact;
};

struct TaskBrief {
  std::string id;
  std::string description;
};

// The settle judge of the closings on answers: (request, reply, context) ->
// an understanding when the reply genuinely settles the request.
using SettleJudge =
    std::function<std::optional<std::string>(std::string_view request, std::string_view reply, std::string_view context)>;

// The commitment-merge question: the model's reply text or an error.
using SameCommitmentAsk = std::function<Result<std::string>(
    std::string_view text_a, std::optional<std::string_view> said_a, std::string_view text_b,
    std::optional<std::string_view> said_b)>;

// Content words of a text: lower-cased, split at Unicode white space, each
// piece stripped of non-alphanumerics at both ends; pieces under two bytes
// and common stop words dropped.
std::set<std::string> content_words(std::string_view text);

// Only letters, digits and white space survive.
std::string strip_punctuation(std::string_view text);

// Trimmed; over `limit` characters it is cut and ends with "…".
std::string truncate_chars(std::string_view text, size_t limit);

// Whether a window title names a page, an inbox or a mail view rather than
// a conversation with a person. filed_as_mail: the thread's mail mark, when
// the caller read it.
bool looks_like_page_title(std::string_view app_name, std::string_view window_title, bool filed_as_mail = false);

// Content-word overlap of two word sets: the larger of the two shares of
// common words (0 for a share whose set is empty).
double content_overlap(const std::set<std::string>& a, const std::set<std::string>& b);

// The similarity of two loop descriptions: content-word overlap >= 0.75.
bool descriptions_similar(std::string_view a, std::string_view b);

// Whether a contact label names the app itself (or one of its views).
bool contact_names_app(std::string_view app_name, std::optional<std::string_view> also, std::string_view contact);

std::string normalize_quote(std::string_view snippet);

bool is_generic_thread_title(std::string_view title);

// The duplicate pass's cache key of two loops' (comparison text, snippet).
std::string merge_pair_key(std::string_view text_a, std::string_view snippet_a, std::string_view text_b,
                           std::string_view snippet_b);

// The system prompt and user message of that question.
std::string same_commitment_system_prompt();

std::string same_commitment_user_message(std::string_view text_a, std::optional<std::string_view> said_a,
                                         std::string_view text_b, std::optional<std::string_view> said_b);

// ---- Loop store, second half: document work, progress, check-ins, ready
// items, meeting loops and offers ----

namespace google {
struct GcalEvent;
}

// One loop's document and the time spent on it; artifact_work_json writes
// {"task_id", "artifact", "tool", "app_name", "first_seen", "last_seen",
// "active_ms"} in that order.
struct ArtifactWork {
  std::string task_id;
  std::string artifact;
  std::string tool;
  std::string app_name;
  int64_t first_seen = 0;
  int64_t last_seen = 0;
  int64_t active_ms = 0;
};

std::string artifact_work_json(const ArtifactWork& work);

// A document named by a web tool's window title ("Budget - Google Sheets").
struct TitledDocument {
  std::string name;
  std::string tool;
};

std::optional<TitledDocument> document_from_title(std::string_view window_title);

// Which loops' progress rows a listing covers.
enum class ProgressFilter { OpenOrSnoozed, OpenSnoozedOrDone };

// One progress row of a loop's work, with the reasoning of the loop's newest
// finished-proposal.
struct TaskProgress {
  std::string task_id;
  std::string artifact;
  std::string tool;
  std::string app_name;
  std::optional<std::string> page_url;
  int64_t first_seen = 0;
  int64_t last_seen = 0;
  int64_t active_ms = 0;
  int64_t sittings = 1;
  std::optional<int64_t> saved_at;
  std::string state;
  std::optional<std::string> signal_kind;
  std::optional<std::string> signal_evidence;
  std::optional<int64_t> signal_at;
  std::optional<std::string> signal_reason;
  std::optional<std::string> left_text;
};

// The label a page goes by in evidence: its title, else its host, else
// "a page".
std::string page_label(std::string_view window_title, std::string_view page_url);

// What a progress pass hands back to the loop engine. A closed loop carries
// the evidence it was closed on; the engine announces it.
struct ProgressClosed {
  std::string task_id;
  std::string description;
  std::string reason;
};

struct ProgressMentioned {
  std::string task_id;
  std::string description;
  std::string document;
  std::string message;
  std::string place;
};

struct AssistantSession {
  std::string label;
  std::string app_name;
  int64_t first_at = 0;
  int64_t last_at = 0;
  int64_t captures = 0;
  std::string text;
  std::vector<TaskBrief> loops;
};

struct SocialVisit {
  std::string app_name;
  std::string platform;
  int64_t first_at = 0;
  int64_t last_at = 0;
  std::string text;
  std::vector<TaskBrief> loops;
};

struct ScreenPages {
  std::vector<ScreenPage> pages;
  std::vector<TaskBrief> loops;
};

using ProgressEffect = std::variant<ProgressClosed, ProgressMentioned, AssistantSession, SocialVisit, ScreenPages>;

// The key naming one Google Docs or Figma document whatever its title.
std::optional<std::string> document_key_from_url(std::string_view url);

// "Name.pdf" (as the text writes the name, extension lower-cased) when the
// text shows the document exported; nothing otherwise.
std::optional<std::string> exported_file_name(std::string_view document, std::string_view text);

namespace checkin_store {

enum class CheckInState { Waiting, Checking, Ready, Asked, Answered, Settled };
std::string_view state_name(CheckInState state);
std::optional<CheckInState> parse_state(std::string_view text);

struct CheckInCandidate {
  std::string id;
  std::string description;
  std::optional<std::string> contact;
  std::string app;
  std::string line;
  std::optional<std::string> deadline_label;
  int64_t deadline_ts = 0;
};
struct MomentCandidate {
  std::string id;
  std::string description;
  std::optional<std::string> contact;
  std::string app;
  std::optional<std::string> line;
  int64_t created_at = 0;
};
struct CheckInProgress {
  std::string task_id;
  std::string nudge;
  std::string back_nudge;
  std::optional<int64_t> deadline_ts;
  CheckInState state = CheckInState::Waiting;
  std::optional<int64_t> evidence_at;
  std::optional<int64_t> asked_at;
  int64_t ask_count = 0;
  bool loop_open = false;
  bool moment = false;
};
// A check-in as the windows show it; card_json writes {"task_id",
// "description", "question", "nudge", "when", "app", "contact", "state",
// "moment", "quote"} in that order.
struct CheckInCard {
  std::string task_id;
  std::string description;
  std::string question;
  std::string nudge;
  std::optional<int64_t> when;
  std::string app;
  std::optional<std::string> contact;
  CheckInState state = CheckInState::Waiting;
  bool moment = false;
  std::optional<std::string> quote;
};
std::string card_json(const CheckInCard& card);
struct MomentWords {
  std::string nudge;
  std::string back_nudge;
  std::string question;
};

// A loop's status, deadline and completion before an answer changed them.
struct TaskBefore {
  std::string id;
  std::string status;
  std::optional<std::string> deadline_label;
  std::optional<int64_t> deadline_ts;
  std::optional<std::string> completed_by;
  std::optional<std::string> completion_evidence;
  std::optional<std::string> completion_understanding;
  std::optional<int64_t> completed_at;
};
// Everything one applied answer changed.
struct CheckInUndo {
  int64_t at = 0;
  CheckInState state = CheckInState::Asked;
  TaskBefore task;
  std::vector<TaskBefore> done;
  std::vector<std::string> created;
  std::optional<std::string> note;
};
// The stored form: compact JSON with keys in their fixed order.
std::string undo_json(const CheckInUndo& undo);
// Nothing when the text is not exactly such a record (a required key
// missing, a key repeated, a wrong type, text after the object).
std::optional<CheckInUndo> parse_undo(std::string_view text);

}  // namespace checkin_store

// Ready items: what Nimbo prepared on its own initiative.
enum class ReadyState { Ready, Done, Dismissed, Replaced, Skipped };

std::string_view ready_state_name(ReadyState state);

std::optional<ReadyState> parse_ready_state(std::string_view text);

struct ReadyQuote {
  std::string who;
  std::string text;
};

// ready_item_json writes {"id", "kind", "title", "why", "source", "contact",
// "chat_id", "quotes", "state", "later_until", "created_at"} in that order.
struct ReadyItem {
  std::string id;
  std::string kind;
  std::string title;
  std::string why;
  std::string source;
  std::optional<std::string> contact;
  std::optional<std::string> chat_id;
  std::vector<ReadyQuote> quotes;
  ReadyState state = ReadyState::Ready;
  std::optional<int64_t> later_until;
  int64_t created_at = 0;
};

std::string ready_item_json(const ReadyItem& item);

struct NewReadyItem {
  std::string kind;
  std::string ref_key;
  std::string title;
  std::string why;
  std::string source;
  std::optional<std::string> contact;
  std::optional<std::string> chat_id;
  std::optional<nlohmann::ordered_json> action;  // stored with its keys in this order
  std::vector<ReadyQuote> quotes;
};

// Meeting loops and what the initiative pass looks up around them.
struct MeetingSlot {
  std::string id;
  std::string description;
  std::optional<std::string> contact;
  int64_t deadline_ts = 0;
};

struct UpcomingMeeting {
  std::string id;
  std::string description;
  std::optional<std::string> contact;
  int64_t deadline_ts = 0;
  int64_t created_at = 0;
  std::string source_app_name;
};

struct SourceEvent {
  int64_t event_id = 0;
  std::string content;
  std::optional<std::string> page_url;
  std::string app_name;
};

struct GmailIds {
  std::string message_id;
  std::string thread_id;
};

struct ContactRename {
  std::string old_contact;
  std::string new_contact;
};

struct ReplacedNudge {
  std::optional<std::string> chat_id;
  std::optional<std::string> action_id;
};

// A finished call: its meeting code (lower case) and latest start.
struct AttendedCall {
  std::string code;
  int64_t latest_start = 0;
};

// The open meeting loop that stands for a calendar event.
Task meeting_task_from_gcal(const google::GcalEvent& event);

// The attended rule of the upcoming-meetings listing: nothing when the
// meeting was attended, else its loop and its meeting code.
std::optional<std::pair<Task, std::optional<std::string>>> unattended_meeting(
    const google::GcalEvent& event, const std::vector<AttendedCall>& attended);

// One recent decision on an offer.
struct OfferDecision {
  std::string kind;
  std::optional<std::string> person;
  std::string state;
  std::optional<std::string> question;
  int64_t decided_at = 0;
};

// A logged moment: its state, its offer when one was shown, and when.
struct OfferLogged {
  std::string id;
  std::string state;
  std::optional<offers::Offer> offer;
  int64_t created_at = 0;
};

// An agent reported the job of a loop finished: notes the agent's work on
// the loop's progress row and proposes the loop as finished, with the
// summary (or a stock sentence) as evidence. Returns what the proposal
// returns.
bool agent_job_reported_finished(const Storage& store, std::string_view loop_id, std::string_view artifact, std::string_view app_name,
                                 std::optional<std::string_view> summary, std::string_view description,
                                 std::string_view reasoning);
// ---- Loops (open promises) ----
// Reads of whole loops.
std::vector<Task> list_tasks(const Storage& store);
std::optional<Task> get_task(const Storage& store, std::string_view id);
std::vector<Task> open_tasks_for_person(const Storage& store, std::string_view person_id);
std::vector<Task> open_tasks_for_thread(const Storage& store, std::string_view app_name, std::string_view key);

// Lifecycle.
Task insert_task_at(const Storage& store, const NewTask& task);
// On the held connection: (person id, description) of a loop.
std::pair<std::optional<std::string>, std::optional<std::string>> person_for_task(sqlite3* conn,
                                                                                       std::string_view id);
// Only "open", "snoozed", "done", "dismissed" and "stale" are accepted.
void update_task_status(const Storage& store, std::string_view id, std::string_view status);
bool close_task_auto(const Storage& store, std::string_view id, std::string_view evidence, std::string_view understanding, int64_t at,
                     const std::optional<TaskThread>& thread);
bool mark_task_auto_completed(const Storage& store, std::string_view id, std::string_view evidence,
                              std::optional<std::string_view> understanding);
// On the held connection.
bool evidence_recently_reused(sqlite3* conn, std::string_view evidence, int64_t now);
void reopen_task(const Storage& store, std::string_view id);
void snooze_task(const Storage& store, std::string_view id, int64_t until);
std::vector<Task> wake_snoozed_tasks(const Storage& store, int64_t now);
bool keep_task(const Storage& store, std::string_view id, int64_t at);
std::vector<std::pair<std::string, int64_t>> task_kept_times(const Storage& store);
// A blank description is refused (false).
bool rename_task(const Storage& store, std::string_view id, std::string_view description);
bool set_task_deadline(const Storage& store, std::string_view id, std::optional<std::string_view> deadline_label,
                       std::optional<int64_t> deadline_ts);
// The deadline instants only, of each (loop id, instant) given, in one
// transaction (the start-up re-read may change many); a failure throws
// StorageError and writes none of them.
void set_task_deadline_ts(const Storage& store, const std::vector<std::pair<std::string, int64_t>>& changes);
void set_task_kind(const Storage& store, std::string_view id, std::string_view kind);
void set_task_person(const Storage& store, std::string_view id, std::string_view person_id, std::string_view contact,
                     std::string_view kind);
void set_task_contact_and_kind(const Storage& store, std::string_view id, std::string_view contact, std::string_view kind);
// A new loop with its kind (and its contact when given), all written or
// none.
Task insert_task_with_contact_and_kind(const Storage& store, const NewTask& task,
                                       std::optional<std::string_view> contact, std::string_view kind);
void set_task_site(const Storage& store, std::string_view id, std::string_view site);
void set_task_is_dev(const Storage& store, std::string_view id, bool is_dev);
void set_task_origin(const Storage& store, std::string_view id, std::string_view origin);
std::vector<Task> tasks_due_for_reminder(const Storage& store, int64_t now, int64_t lead_ms);
void mark_task_reminded(const Storage& store, std::string_view id);
int64_t age_out_stale_tasks(const Storage& store, int64_t now, int64_t max_age_ms);
int64_t retire_tasks_from_source(const Storage& store, std::string_view app_name, std::string_view window_title, int64_t now);
void clear_all_tasks_and_reset_extraction(const Storage& store);
// Opens the loop and marks the mail item promoted with it, both or neither
// (a loop without its item marked would be made again on a retry); none
// (and no loop) when no item has that id. An item promoted before points at
// the newer loop.
std::optional<Task> promote_mail_item_to_task(const Storage& store, std::string_view mail_item_id,
                                              const NewTask& task);

// Where loops are taken from, and small projections of the loop table.
// Every name a captured row of a source app may carry: the built-in apps with
// their Linux names, then the user's additions.
std::vector<std::string> get_task_source_apps(const Storage& store);
bool is_task_source_app(const Storage& store, std::string_view app_name);
std::vector<std::string> get_task_source_sites(const Storage& store);
std::vector<std::string> effective_task_source_sites(const Storage& store);
std::vector<TaskMeta> open_task_meta(const Storage& store);
std::vector<TaskDeadlineLabel> open_task_deadline_labels(const Storage& store);
std::vector<TaskMissingDeadline> tasks_missing_deadline_ts(const Storage& store);
std::vector<TrackedTask> tracked_tasks_for_thread(const Storage& store, std::string_view app_name, std::string_view key,
                                                  int64_t done_since);
std::vector<ClosedTask> recently_closed_tasks(const Storage& store, int64_t since);
std::vector<ClosedTaskCount> closed_task_counts_since(const Storage& store, int64_t since);

// Reply, call-back and follow-up loops: true only when a row was inserted.
bool upsert_reply_item(const Storage& store, std::string_view app_name, std::string_view window_title, std::string_view contact,
                       std::string_view text, std::optional<int64_t> source_event_id, int64_t message_ts,
                       std::optional<std::string_view> continues_note, std::optional<std::string_view> quoted_text,
                       std::optional<std::string_view> why);
bool upsert_callback_item(const Storage& store, std::string_view app_name, std::string_view window_title, std::string_view contact,
                          std::string_view call_label, std::optional<int64_t> source_event_id,
                          int64_t call_ts);
bool upsert_followup_item(const Storage& store, std::string_view app_name, std::string_view window_title, std::string_view contact,
                          std::string_view text, std::optional<int64_t> source_event_id, int64_t message_ts);
bool merge_open_reply_item_into_task(const Storage& store, std::string_view task_id);
std::vector<std::string> open_callback_items_before(const Storage& store, std::string_view app_name, std::string_view window_title,
                                                    int64_t before_ts);

// Similar-loop guards and the start-up duplicate pass.
bool has_similar_open_task(const Storage& store, std::string_view description);
bool has_recent_similar_task(const Storage& store, std::string_view description, int64_t since_ts);
// The same among the loops tied to one person: "Wish Bob ..." is never a
// repeat of "Wish Ann ...".
bool has_recent_similar_task_for_person(const Storage& store, std::string_view person_id, std::string_view description,
                                        int64_t since_ts);
bool has_manually_closed_similar_task(const Storage& store, std::string_view description);
// The start-up duplicate pass, the merge question answered by `ask`.
int64_t dedupe_open_tasks(const Storage& store, const SameCommitmentAsk& ask);
std::vector<ThreadKey> learned_irrelevant_sources(const Storage& store);

// Closing reply and follow-up loops on answers.
int64_t close_answered_reply_items(const Storage& store, std::string_view app_name, std::string_view window_title,
                                   std::optional<std::string_view> quoted_text,
                                   std::optional<std::string_view> addressee, int64_t message_ts,
                                   std::string_view text, std::string_view context,
                                   const SettleJudge& settles);
std::vector<std::string> close_answered_followups(const Storage& store, std::string_view app_name, std::string_view window_title,
                                                  std::optional<std::string_view> sender, int64_t message_ts,
                                                  std::string_view text, std::string_view context,
                                                  const SettleJudge& settles);
std::optional<std::string> close_sibling_loop(const Storage& store, std::string_view kind, std::string_view app_name,
                                              std::string_view window_title, std::string_view contact,
                                              std::string_view evidence, std::string_view context,
                                              const SettleJudge& settles);

// Review signals and dismissal classes.
void log_review_signal(const Storage& store, std::string_view kind, std::string_view task_id, std::string_view description,
                       std::optional<std::string_view> evidence, std::string_view source_app_name,
                       std::optional<std::string_view> source_window_title,
                       std::optional<std::string_view> reasoning, std::optional<bool> confirmed);
std::optional<ReviewSignal> get_review_signal(const Storage& store, std::string_view id);
// Whether a signal of that kind, loop and evidence still awaits its answer.
bool has_unconfirmed_review_signal(const Storage& store, std::string_view kind, std::string_view task_id,
                                   std::string_view evidence);
// For the storage areas that read review signals: one row of kReviewSignalColumns
// as the record; none when a column holds the wrong type.
std::optional<ReviewSignal> review_signal_from_row(const sql::Stmt& row);
inline constexpr const char* kReviewSignalColumns =
    "id, kind, task_id, description, evidence, source_app_name, source_window_title, reasoning, created_at, reviewed, "
    "confirmed";
void mark_review_signal_reviewed(const Storage& store, std::string_view id, std::optional<bool> confirmed);
void set_dismissal_classification(const Storage& store, std::string_view task_id, std::string_view classification,
                                  std::string_view reasoning);
std::vector<UnwantedDismissal> unwanted_dismissals_since(const Storage& store, int64_t since);
std::vector<TaskBrief> tasks_needing_dev_judgement(const Storage& store, int64_t limit);
// Statuses of the loop's person or contact that closing it settled.
size_t settle_statuses_matching_task(const Storage& store, std::string_view task_id);

// ---- Loop store, second half ----
// Document work: the document each open loop is worked in, from the
// window titles of the last 14 days.
std::vector<ArtifactWork> artifact_work_for_open_tasks(const Storage& store);

// Upkeep for other stores. The misread-loop repair runs on the schema
// set-up's connection; the manifest lines run on the caller's locked one.
void dismiss_misread_loops(sqlite3* conn);
std::vector<std::string> close_cancelled_meetings(const Storage& store, const std::vector<std::string>& ids);
Result<std::vector<std::string>> task_rows_for_person(sqlite3* conn, std::string_view person_id);
Result<std::vector<std::string>> task_rows_for_contact_name(sqlite3* conn, std::string_view name,
                                                                   std::string_view person_id);

// Work progress: listing, closing and proposing on evidence.
std::vector<TaskProgress> list_task_progress(const Storage& store, ProgressFilter filter);
bool close_finished(const Storage& store, std::string_view task_id, std::string_view evidence, std::string_view understanding,
                    std::string_view signal_kind, int64_t signal_at);
bool propose_finished(const Storage& store, std::string_view task_id, std::string_view description, std::string_view evidence,
                      std::string_view reasoning, std::string_view app_name, std::string_view signal_kind,
                      int64_t signal_at);
void progress_not_yet(const Storage& store, std::string_view task_id);
void progress_mark_done(const Storage& store, std::string_view task_id);

// The progress pass over window titles, exports, messages and the
// hand-offs the loop engine judges.
std::vector<ProgressEffect> track_progress(const Storage& store, int64_t now);

// Finishing signals from commits, pages, posts and messages; time spent
// in AI-assistant apps; clean-ups of earlier judgements.
bool commit_advanced(const Storage& store, std::string_view task_id, std::string_view repository, std::string_view commit_label,
                     std::string_view did, std::string_view left, int64_t commit_time);
bool commit_reported_finished(const Storage& store, std::string_view task_id, std::string_view description, std::string_view commit_label,
                              std::string_view reason, std::string_view repository, bool close);
int64_t forget_commit_advances(const Storage& store);
bool complete_from_screen(const Storage& store, std::string_view task_id, const ScreenPage& page, std::string_view quote);
bool propose_from_screen(const Storage& store, std::string_view task_id, std::string_view description, const ScreenPage& page,
                         std::string_view quote, std::string_view reasoning);
int64_t forget_screen_proposals(const Storage& store);
bool complete_from_social(const Storage& store, std::string_view task_id, std::string_view platform, std::string_view post_text,
                          int64_t posted_at);
bool propose_progress_finished(const Storage& store, std::string_view task_id, std::string_view description, std::string_view evidence,
                               std::string_view reasoning, std::string_view app_name);
bool record_assistant_progress(const Storage& store, std::string_view task_id, std::string_view artifact, std::string_view tool,
                               std::string_view app_name, int64_t start, int64_t end);

// Check-ins: judgements, states, candidates and cards.
void save_checkin_judgement(const Storage& store, std::string_view task_id, bool is_event, std::string_view nudge,
                            std::string_view back_nudge, std::string_view question, int64_t deadline_ts,
                            int64_t judged_at);
void save_moment_judgement(const Storage& store, std::string_view task_id, bool is_event, std::string_view nudge,
                           std::string_view back_nudge, std::string_view question,
                           std::optional<int64_t> deadline_ts, int64_t judged_at);
void set_checkin_state(const Storage& store, std::string_view task_id, checkin_store::CheckInState state);
void mark_checkin_checking(const Storage& store, std::string_view task_id, int64_t evidence_at);
void mark_checkin_asked(const Storage& store, std::string_view task_id, int64_t asked_at);
void checkin_put_off(const Storage& store, std::string_view task_id, int64_t asked_at);
void reopen_checkin(const Storage& store, std::string_view task_id, int64_t asked_at);
std::optional<checkin_store::CheckInState> checkin_state(const Storage& store, std::string_view task_id);
bool is_checkin_event(const Storage& store, std::string_view task_id);
std::optional<checkin_store::MomentWords> checkin_moment_words(const Storage& store, std::string_view task_id);
std::optional<std::string> task_person_id(const Storage& store, std::string_view task_id);
std::vector<checkin_store::CheckInCandidate> checkin_candidates(const Storage& store, int64_t now);
std::vector<checkin_store::MomentCandidate> checkin_moment_candidates(const Storage& store, int64_t now);
std::vector<checkin_store::CheckInProgress> checkins_in_progress(const Storage& store);
std::vector<checkin_store::CheckInCard> list_checkins(const Storage& store);
std::vector<checkin_store::CheckInCard> list_checkins_open(const Storage& store, int64_t now);
std::vector<checkin_store::CheckInCard> sweep_checkins(const Storage& store, int64_t since);
std::vector<TaskBrief> open_loops_with_person_of(const Storage& store, std::string_view task_id);

// Check-in undo.
std::optional<checkin_store::TaskBefore> task_before(const Storage& store, std::string_view task_id);
void save_checkin_undo(const Storage& store, std::string_view task_id, const checkin_store::CheckInUndo& undo);
std::optional<checkin_store::CheckInUndo> checkin_undo_of(const Storage& store, std::string_view task_id);
bool complete_task_from_checkin(const Storage& store, std::string_view task_id, std::string_view evidence,
                                std::optional<std::string_view> understanding);
void restore_tasks(const Storage& store, const std::vector<checkin_store::TaskBefore>& snapshots);
void remove_checkin_loop(const Storage& store, std::string_view task_id);
std::optional<int64_t> nimbo_note_created_at(const Storage& store, std::string_view note_id);

// Ready items: one per key, for ever.
std::optional<std::string> insert_ready(const Storage& store, const NewReadyItem& item, int64_t now);
bool ready_exists(const Storage& store, std::string_view ref_key);
std::optional<ReadyItem> ready_by_key(const Storage& store, std::string_view ref_key);
void mark_ready_skipped(const Storage& store, std::string_view kind, std::string_view ref_key, int64_t now);
std::vector<ReadyItem> ready_waiting(const Storage& store, int64_t now);
std::optional<ReadyItem> ready_for_chat(const Storage& store, std::string_view chat_id);
std::vector<ReadyItem> ready_due_again(const Storage& store, int64_t now);
bool set_ready_later(const Storage& store, std::string_view id, int64_t until, int64_t now);
bool set_ready_state(const Storage& store, std::string_view id, ReadyState state, int64_t now);
bool ready_seen_chat(const Storage& store, std::string_view chat_id, int64_t now);
int64_t ready_dismissals(const Storage& store, std::string_view kind, std::string_view contact, int64_t since);
std::vector<ReadyItem> ready_for_contact(const Storage& store, std::string_view name, int64_t since);
std::optional<std::string> ready_action_id(const Storage& store, std::string_view id);
bool ready_mirror_action(const Storage& store, std::string_view action_id, const nlohmann::ordered_json& action,
                         std::optional<ReadyState> state, int64_t now);
std::vector<std::pair<std::string, nlohmann::json>> ready_without_address(const Storage& store, std::string_view contact);
std::vector<nlohmann::json> ready_actions_for_chat(const Storage& store, std::string_view chat_id);
// Whole words only: renaming "Ann" never touches "Annual".
std::vector<std::string> ready_rename_contact(const Storage& store, std::string_view old_name, std::string_view new_name,
                                              int64_t now);

// Meeting loops and one-time repairs of the ready list and call contacts.
std::vector<MeetingSlot> meetings_overlapping(const Storage& store, int64_t start, int64_t end, std::string_view exclude_id);
std::vector<UpcomingMeeting> new_upcoming_meetings(const Storage& store, int64_t since, int64_t now);
std::optional<std::string> task_origin(const Storage& store, std::string_view task_id);
std::optional<SourceEvent> task_source_event(const Storage& store, std::string_view task_id);
std::optional<GmailIds> gmail_ids_for_event(const Storage& store, int64_t event_id);
int64_t retire_briefs_for_gone_meetings(const Storage& store, int64_t now);
std::vector<ContactRename> repair_call_contact_scripts(const Storage& store, int64_t now);
std::vector<ReplacedNudge> redo_nudges_before_channels_once(const Storage& store, int64_t now);

// The offer log: one row per moment.
void log_offer(const Storage& store, std::string_view moment, std::string_view key, const std::optional<offers::Offer>& offer,
               int64_t now);
std::optional<OfferLogged> offer_logged(const Storage& store, std::string_view moment, std::string_view key);
bool decide_offer(const Storage& store, std::string_view id, std::string_view decision, int64_t now);
std::vector<OfferDecision> offer_decisions(const Storage& store, int64_t since);

// Services of neighbouring stores that the loop store calls.

}  // namespace storage

namespace resolution {

// A quote-reply quotes the request a loop was opened for: the content words
// both share make up at least half of either one's words (never for a quote
// without content words).
bool quote_matches_request(std::string_view quote, std::string_view request);

}  // namespace resolution
