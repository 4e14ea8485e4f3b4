#pragma once
// The encrypted database: one SQLCipher connection behind the database lock,
// the settings cache, and the schema that every start brings up to date.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db_lock.h"
#include "core/result.h"
#include "loops/placeholders_loops2.h"

struct sqlite3;

namespace egress {
struct Pending;
}

namespace storage {

// A write that failed: it unwinds the calling operation (leaving the
// database lock marked abandoned for the next taker to recover). The
// message begins "failed to" and ends with the engine's error.
class StorageError : public std::runtime_error {
 public:
  explicit StorageError(const std::string& message) : std::runtime_error(message) {}
};

// One standing instruction of the user.
struct Instruction {
  std::string id;
  std::string kind;
  std::string text;
  int64_t created_at = 0;
};

// One listed blind event; its JSON form is blind_event_json.
struct BlindEvent {
  std::string trigger_type;
  std::string detail;
  int64_t created_at = 0;
};
// {"trigger_type": ..., "detail": ..., "created_at": ...} in that order.
std::string blind_events_json(const std::vector<BlindEvent>& events);

// One listed row of the egress log (without its body).
struct EgressRow {
  int64_t id = 0;
  int64_t at = 0;
  std::string purpose;
  std::string label;
  std::string destination;
  std::string kind;
  int64_t chars = 0;
  double seconds = 0;
};

struct EgressTotals {
  int64_t requests = 0;
  int64_t chars = 0;
  double seconds = 0;
};

// One chat of the chat list; updated_at is the session's end, or its start
// when it was never closed.
struct ChatSummary {
  std::string id;
  std::string title;
  int64_t started_at = 0;
  int64_t updated_at = 0;
};

struct RedactionRow {
  std::string label;
  std::string app_name;
  int64_t created_at = 0;
};

// The redactions of one kind since a time: how many, the newest, and from
// how many different apps.
struct RedactionGroup {
  std::string label;
  int64_t count = 0;
  int64_t last_at = 0;
  int64_t app_count = 0;
};

// Start-up marks ("database file opened", ...), recorded by the caller.
using MarkFn = std::function<void(std::string_view)>;

// vellory.db in the current account's data folder, creating the folder
// (fatal "failed to create the Quillet data directory").
std::filesystem::path db_path();

// Creates or brings up to date every table, index and trigger. Fatal steps
// stop the program (vfatal::Fatal); the rest drop their failures.
void init_schema(sqlite3* conn);

// ALTER TABLE ... ADD COLUMN that treats an existing column as done; any
// other failure is fatal.
void add_column(sqlite3* conn, std::string_view table, std::string_view column_def);

// Event store records (defined after the class).
struct Event;
struct Job;
struct JobStat;
struct TitledCapture;
struct SpanSignals;
struct VideoWorkEvent;
struct ScreenPage;
struct PageVisit;
struct SourceSuggestionLists;
struct DayCaptures;
struct AppShare;
struct LeisureSighting;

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

// Something the loop machinery wants a person to look at.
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

// One labelled example for training tools.
struct TrainingExample {
  std::string kind;
  std::optional<std::string> app_name;
  std::optional<std::string> conversation_id;
  std::optional<std::string> task_id;
  std::string input_json;
  std::optional<std::string> model_output;
  std::optional<std::string> model_id;
  std::optional<std::string> prompt_version;
  std::optional<std::string> trace_json;
  std::string label_json;
  std::string label_source;
  std::optional<std::string> provenance;
};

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
// a conversation with a person.
bool looks_like_page_title(std::string_view app_name, std::string_view window_title);
bool is_bare_message_label(std::string_view text);
// The similarity of two loop descriptions: content-word overlap >= 0.75.
bool descriptions_similar(std::string_view a, std::string_view b);
// Whether a contact label names the app itself (or one of its views).
bool contact_names_app(std::string_view app_name, std::optional<std::string_view> also, std::string_view contact);
std::string normalize_quote(std::string_view snippet);
bool is_generic_thread_title(std::string_view title);
// The duplicate pass's cache key of two loops' (comparison text, snippet).
std::string merge_pair_key(std::string_view text_a, std::string_view snippet_a, std::string_view text_b,
                           std::string_view snippet_b);
// Asks the model whether two loops are the same commitment.
Result<std::string> ask_same_commitment(std::string_view text_a, std::optional<std::string_view> said_a,
                                        std::string_view text_b, std::optional<std::string_view> said_b);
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

// What a progress pass hands back to the loop engine.
struct ProgressClosed {
  std::string task_id;
  std::string description;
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
  std::optional<nlohmann::json> action;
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
  std::string state;
  std::optional<offers::Offer> offer;
  int64_t created_at = 0;
};

class Storage {
 public:
  // Opens the current account's database with its key from the keyring.
  // Every failure is fatal (vfatal::Fatal).
  static Storage open(const MarkFn& mark = {});
  // The same sequence on a given file with given raw key bytes (32 of
  // them); the key is wiped before this returns.
  static Storage open_at(const std::filesystem::path& path, std::string key, const MarkFn& mark = {});

  Storage(Storage&&) noexcept;
  Storage& operator=(Storage&&) = delete;
  Storage(const Storage&) = delete;
  ~Storage();

  // Settings. Reads never fail: a missing key, or an engine error, reads as
  // absent (an error is not remembered, so the next read tries again).
  std::optional<std::string> get_string_setting(std::string_view key) const;
  int64_t get_int_setting(std::string_view key, int64_t fallback) const;
  bool get_bool_setting(std::string_view key, bool fallback) const;
  // Writes throw StorageError ("failed to write setting: ...").
  void set_string_setting(std::string_view key, std::string_view value) const;
  void set_int_setting(std::string_view key, int64_t value) const;
  void set_bool_setting(std::string_view key, bool value) const;

  std::vector<std::string> excluded_apps() const;
  void set_excluded_apps(const std::vector<std::string>& apps) const;
  std::map<std::string, int64_t> excluded_since() const;
  void set_excluded_since(const std::map<std::string, int64_t>& since) const;

  // Standing instructions of the user.
  Instruction add_instruction(std::string_view kind, std::string_view text) const;
  std::vector<Instruction> list_instructions(std::string_view kind) const;
  void remove_instruction(std::string_view id) const;

  // Token usage per day, engine and purpose: the counts are added to the
  // row's (a failure throws StorageError "failed to record token usage").
  void add_token_usage_full(std::string_view day, std::string_view engine, std::string_view purpose,
                            int64_t input_tokens, int64_t cached_tokens, int64_t written_tokens,
                            int64_t output_tokens, int64_t calls) const;
  struct TokenUsageRow {
    std::string day, engine, purpose;
    int64_t input_tokens = 0, cached_tokens = 0, output_tokens = 0, calls = 0, written_tokens = 0;
  };
  std::vector<TokenUsageRow> token_usage_since(std::string_view day) const;

  // One-time repairs of damage earlier versions left in the stores. Each
  // runs once per database (a settings marker) and reports what it changed;
  // with the marker set it returns zero counts without touching anything.
  std::pair<int64_t, int64_t> reread_x_chats_once(int64_t now_ms) const;           // (messages, loops)
  std::pair<int64_t, int64_t> forget_own_app_reads_once(int64_t now_ms) const;     // (conversations, loops)
  int64_t dismiss_page_titled_reply_loops_once(int64_t now_ms) const;
  int64_t reopen_wrongly_retired_meetings_once(int64_t now_ms) const;
  std::pair<int64_t, int64_t> forget_label_and_assistant_chats_once(int64_t now_ms) const;  // (conversations, loops)
  std::pair<int64_t, int64_t> forget_banner_copies_of_group_lines_once(int64_t now_ms) const;  // (messages, loops)
  int64_t name_call_loops_once(std::optional<std::string_view> user_first_name) const;
  // (note id, new participants) of every roster rewritten.
  std::vector<std::pair<std::string, std::string>> fix_meeting_rosters_once() const;


  // Maintenance.
  void checkpoint() const;
  void quick_check() const;
  Result<void> optimize_fts() const;

  // ---- Event store: captured events, search, queries, sources, job rows,
  // embedding marks, compression, retention and capture statistics. ----
  // Reads never fail (an engine error reads as empty, absent, false or 0)
  // unless a StorageError is named; writes that fail throw StorageError.

  // Stores a captured text, or counts it as a recapture of the same digest
  // stored within the last hour: (recaptured, event id).
  std::pair<bool, int64_t> insert_event(std::string_view app_name, std::optional<std::string_view> bundle_id,
                                        std::optional<std::string_view> window_title, std::string_view source_type,
                                        std::string_view content, std::string_view content_hash, int64_t char_count,
                                        int64_t redaction_count, int64_t simhash, double salience_score) const;
  void set_event_time(int64_t id, int64_t ts_utc) const;

  // Keyword search: the text is one phrase whose last word matches as a
  // prefix; limits are clamped to 1..500.
  std::vector<Event> search_events(std::string_view query, int64_t limit) const;
  std::vector<Event> search_events_between(std::string_view query, int64_t from, int64_t to, int64_t limit) const;
  int64_t count_matching_events(std::string_view query) const;
  int64_t count_matching_events_between(std::string_view query, int64_t from, int64_t to) const;
  std::optional<std::string> suggest_correction(std::string_view word) const;
  std::optional<std::string> suggest_word_split(std::string_view word) const;

  // Event queries.
  std::vector<Event> list_events(int64_t limit) const;
  std::vector<Event> get_events_by_ids(const std::vector<int64_t>& ids) const;
  std::vector<Event> get_events_since_for_apps(int64_t since, const std::vector<std::string>& apps,
                                               const std::vector<std::string>& title_words, int64_t limit) const;
  std::vector<TitledCapture> captures_titled(std::string_view phrase, int64_t limit) const;
  SpanSignals span_signals(int64_t from, int64_t to) const;
  std::vector<VideoWorkEvent> video_work_events(int64_t since, int64_t limit) const;
  std::vector<ScreenPage> screen_pages_between(int64_t from, int64_t to, int64_t limit) const;
  std::vector<PageVisit> pages_since(int64_t since) const;
  std::vector<int64_t> select_events(const std::function<bool(const Event&)>& test) const;
  std::vector<std::string> known_app_names() const;

  // Sources, pages and browsers.
  static bool title_matches_sites(std::string_view title, const std::vector<std::string>& sites);
  SourceSuggestionLists source_suggestions(int64_t now) const;
  std::vector<std::string> recent_page_hosts(int64_t n) const;

  // Job rows. Payloads are stored as canonical compact JSON.
  int64_t enqueue_job(std::string_view kind, const nlohmann::json& payload,
                      std::optional<int64_t> run_after = std::nullopt) const;
  int64_t enqueue_job_with_priority(std::string_view kind, const nlohmann::json& payload,
                                    std::optional<int64_t> run_after, int64_t priority) const;
  int64_t enqueue_job_debounced(std::string_view kind, const nlohmann::json& payload,
                                std::optional<int64_t> run_after = std::nullopt) const;
  // Many jobs of one kind in one transaction (start-up re-embedding queues
  // up to a million): all are stored or none. Returns the number stored.
  uint64_t enqueue_jobs(std::string_view kind, const std::vector<nlohmann::json>& payloads,
                        std::optional<int64_t> run_after = std::nullopt, int64_t priority = 0) const;
  bool has_queued_job(std::string_view kind, std::string_view payload_text) const;
  std::optional<Job> claim_next_job(int64_t now) const;
  std::vector<Job> claim_more_jobs_of_kind(std::string_view kind, int64_t limit, int64_t now) const;
  void complete_job(int64_t id) const;
  void fail_job(int64_t id, std::string_view error, std::optional<int64_t> retry_at) const;
  uint64_t requeue_stale_jobs(int64_t cutoff) const;
  uint64_t revive_failed_jobs(int64_t now, int64_t cutoff, int64_t max_revivals) const;
  uint64_t requeue_failed_jobs(int64_t now) const;
  uint64_t discard_unknown_jobs(const std::vector<std::string>& known_kinds) const;
  uint64_t prune_done_jobs(int64_t cutoff) const;
  uint64_t purge_done_jobs(int64_t keep) const;
  int64_t failed_job_count() const;
  int64_t queued_job_count(std::string_view kind) const;
  std::vector<JobStat> job_stats() const;
  // An agent reported the job of a loop finished: notes the agent's work on
  // the loop's progress row and proposes the loop as finished, with the
  // summary (or a stock sentence) as evidence. Returns what the proposal
  // returns.
  bool agent_job_reported_finished(std::string_view loop_id, std::string_view artifact, std::string_view app_name,
                                   std::optional<std::string_view> summary, std::string_view description,
                                   std::string_view reasoning) const;

  // Embedding marks and the lazy embedding queue.
  std::vector<int64_t> all_event_ids() const;
  void mark_embedded(const std::vector<int64_t>& ids, int64_t at) const;
  uint64_t forget_embeddings() const;
  std::vector<int64_t> events_needing_embedding(int64_t days, int64_t limit, int64_t now) const;
  std::vector<int64_t> unembedded_event_ids_between(int64_t from, int64_t to, int64_t limit) const;
  uint64_t queue_lazy_embedding(const std::vector<int64_t>& ids) const;
  std::vector<Event> neighbor_events(int64_t id, std::string_view app_name,
                                     std::optional<std::string_view> window_title, int64_t ts) const;

  // Compression of old events' text with a dictionary trained once.
  std::optional<std::string> zdict() const;
  std::optional<std::string_view> dict() const;
  std::optional<std::string> ensure_zdict() const;
  // (events compressed, bytes saved)
  std::pair<uint64_t, uint64_t> compress_old_events(int64_t older_than, int64_t limit) const;

  // Retention: deletes every event older than the age that nothing refers
  // to (events a loop or a mail item names are kept) and returns the ids
  // deleted; throws StorageError when the purge fails, deleting nothing.
  std::vector<int64_t> purge_events_older_than(int64_t older_than) const;
  uint64_t delete_events_by_ids(const std::vector<int64_t>& ids) const;

  // Capture statistics, event marks and leisure sightings.
  DayCaptures day_captures(std::string_view kind, int64_t from, int64_t to, uint64_t samples) const;
  std::vector<AppShare> capture_share_by_app(int64_t limit) const;
  int64_t count_events_since(int64_t since) const;
  void set_event_page_url(int64_t id, std::string_view url) const;
  void mark_event_structured(int64_t id) const;
  void record_leisure_sighting(std::string_view subject, std::string_view context, int64_t at) const;
  std::vector<LeisureSighting> leisure_sightings(int64_t limit) const;
  // ---- end of the event store ----

  // ---- Loops (open promises) ----
  // Reads of whole loops.
  std::vector<Task> list_tasks() const;
  std::optional<Task> get_task(std::string_view id) const;
  std::vector<Task> open_tasks_for_person(std::string_view person_id) const;
  std::vector<Task> open_tasks_for_thread(std::string_view app_name, std::string_view key) const;

  // Lifecycle.
  Task insert_task_at(const NewTask& task) const;
  // On the held connection: (person id, description) of a loop.
  static std::pair<std::optional<std::string>, std::optional<std::string>> person_for_task(sqlite3* conn,
                                                                                         std::string_view id);
  // Only "open", "snoozed", "done", "dismissed" and "stale" are accepted.
  void update_task_status(std::string_view id, std::string_view status) const;
  bool close_task_auto(std::string_view id, std::string_view evidence, std::string_view understanding, int64_t at,
                       const std::optional<TaskThread>& thread) const;
  bool mark_task_auto_completed(std::string_view id, std::string_view evidence,
                                std::optional<std::string_view> understanding) const;
  // On the held connection.
  static bool evidence_recently_reused(sqlite3* conn, std::string_view evidence, int64_t now);
  void reopen_task(std::string_view id) const;
  void snooze_task(std::string_view id, int64_t until) const;
  std::vector<Task> wake_snoozed_tasks(int64_t now) const;
  bool keep_task(std::string_view id, int64_t at) const;
  std::vector<std::pair<std::string, int64_t>> task_kept_times() const;
  // A blank description is refused (false).
  bool rename_task(std::string_view id, std::string_view description) const;
  bool set_task_deadline(std::string_view id, std::optional<std::string_view> deadline_label,
                         std::optional<int64_t> deadline_ts) const;
  void set_task_deadline_ts(std::string_view id, int64_t deadline_ts) const;
  void set_task_kind(std::string_view id, std::string_view kind) const;
  void set_task_person(std::string_view id, std::string_view person_id, std::string_view contact,
                       std::string_view kind) const;
  void set_task_contact_and_kind(std::string_view id, std::string_view contact, std::string_view kind) const;
  void set_task_site(std::string_view id, std::string_view site) const;
  void set_task_is_dev(std::string_view id, bool is_dev) const;
  void set_task_origin(std::string_view id, std::string_view origin) const;
  std::vector<Task> tasks_due_for_reminder(int64_t now, int64_t lead_ms) const;
  void mark_task_reminded(std::string_view id) const;
  int64_t age_out_stale_tasks(int64_t now, int64_t max_age_ms) const;
  int64_t retire_tasks_from_source(std::string_view app_name, std::string_view window_title, int64_t now) const;
  void clear_all_tasks_and_reset_extraction() const;
  void promote_mail_item_to_task(std::string_view mail_item_id, std::string_view task_id) const;

  // Where loops are taken from, and small projections of the loop table.
  std::vector<std::string> get_task_source_apps() const;
  bool is_task_source_app(std::string_view app_name) const;
  std::vector<std::string> get_task_source_sites() const;
  std::vector<std::string> effective_task_source_sites() const;
  std::vector<TaskMeta> open_task_meta() const;
  std::vector<TaskDeadlineLabel> open_task_deadline_labels() const;
  std::vector<TaskMissingDeadline> tasks_missing_deadline_ts() const;
  std::vector<TrackedTask> tracked_tasks_for_thread(std::string_view app_name, std::string_view key,
                                                    int64_t done_since) const;
  std::vector<ClosedTask> recently_closed_tasks(int64_t since) const;
  std::vector<ClosedTaskCount> closed_task_counts_since(int64_t since) const;

  // Reply, call-back and follow-up loops: true only when a row was inserted.
  bool upsert_reply_item(std::string_view app_name, std::string_view window_title, std::string_view contact,
                         std::string_view text, std::optional<int64_t> source_event_id, int64_t message_ts,
                         std::optional<std::string_view> continues_note, std::optional<std::string_view> quoted_text,
                         std::optional<std::string_view> why) const;
  bool upsert_callback_item(std::string_view app_name, std::string_view window_title, std::string_view contact,
                            std::string_view call_label, std::optional<int64_t> source_event_id,
                            int64_t call_ts) const;
  bool upsert_followup_item(std::string_view app_name, std::string_view window_title, std::string_view contact,
                            std::string_view text, std::optional<int64_t> source_event_id, int64_t message_ts) const;
  bool merge_open_reply_item_into_task(std::string_view task_id) const;
  std::vector<std::string> open_callback_items_before(std::string_view app_name, std::string_view window_title,
                                                      int64_t before_ts) const;

  // Similar-loop guards and the start-up duplicate pass.
  bool has_similar_open_task(std::string_view description) const;
  bool has_recent_similar_task(std::string_view description, int64_t since_ts) const;
  bool has_manually_closed_similar_task(std::string_view description) const;
  int64_t dedupe_open_tasks() const;
  // The same pass with the merge question answered by `ask`.
  int64_t dedupe_open_tasks(const SameCommitmentAsk& ask) const;
  std::vector<ThreadKey> learned_irrelevant_sources() const;

  // Closing reply and follow-up loops on answers.
  int64_t close_answered_reply_items(std::string_view app_name, std::string_view window_title,
                                     std::optional<std::string_view> quoted_text,
                                     std::optional<std::string_view> addressee, int64_t message_ts,
                                     std::string_view text, std::string_view context,
                                     const SettleJudge& settles) const;
  std::vector<std::string> close_answered_followups(std::string_view app_name, std::string_view window_title,
                                                    std::optional<std::string_view> sender, int64_t message_ts,
                                                    std::string_view text, std::string_view context,
                                                    const SettleJudge& settles) const;
  std::optional<std::string> close_sibling_loop(std::string_view kind, std::string_view app_name,
                                                std::string_view window_title, std::string_view contact,
                                                std::string_view evidence, std::string_view context,
                                                const SettleJudge& settles) const;

  // Review signals and dismissal classes.
  void log_review_signal(std::string_view kind, std::string_view task_id, std::string_view description,
                         std::optional<std::string_view> evidence, std::string_view source_app_name,
                         std::optional<std::string_view> source_window_title,
                         std::optional<std::string_view> reasoning, std::optional<bool> confirmed) const;
  std::optional<ReviewSignal> get_review_signal(std::string_view id) const;
  void mark_review_signal_reviewed(std::string_view id, std::optional<bool> confirmed) const;
  void set_dismissal_classification(std::string_view task_id, std::string_view classification,
                                    std::string_view reasoning) const;
  std::vector<UnwantedDismissal> unwanted_dismissals_since(int64_t since) const;
  std::vector<TaskBrief> tasks_needing_dev_judgement(int64_t limit) const;
  // Statuses of the loop's person or contact that closing it settled.
  size_t settle_statuses_matching_task(std::string_view task_id) const;

  // ---- Loop store, second half ----
  // Document work: the document each open loop is worked in, from the
  // window titles of the last 14 days.
  std::vector<ArtifactWork> artifact_work_for_open_tasks() const;

  // Upkeep for other stores. The misread-loop repair runs on the schema
  // set-up's connection; the manifest lines run on the caller's locked one.
  static void dismiss_misread_loops(sqlite3* conn);
  std::vector<std::string> close_cancelled_meetings(const std::vector<std::string>& ids) const;
  static Result<std::vector<std::string>> task_rows_for_person(sqlite3* conn, std::string_view person_id);
  static Result<std::vector<std::string>> task_rows_for_contact_name(sqlite3* conn, std::string_view name,
                                                                     std::string_view person_id);

  // Work progress: listing, closing and proposing on evidence.
  std::vector<TaskProgress> list_task_progress(ProgressFilter filter) const;
  bool close_finished(std::string_view task_id, std::string_view evidence, std::string_view understanding,
                      std::string_view signal_kind, int64_t signal_at) const;
  bool propose_finished(std::string_view task_id, std::string_view description, std::string_view evidence,
                        std::string_view reasoning, std::string_view app_name, std::string_view signal_kind,
                        int64_t signal_at) const;
  void progress_not_yet(std::string_view task_id) const;
  void progress_mark_done(std::string_view task_id) const;

  // The progress pass over window titles, exports, messages and the
  // hand-offs the loop engine judges.
  std::vector<ProgressEffect> track_progress(int64_t now) const;

  // Finishing signals from commits, pages, posts and messages; time spent
  // in AI-assistant apps; clean-ups of earlier judgements.
  bool commit_advanced(std::string_view task_id, std::string_view repository, std::string_view commit_label,
                       std::string_view did, std::string_view left, int64_t commit_time) const;
  bool commit_reported_finished(std::string_view task_id, std::string_view description, std::string_view commit_label,
                                std::string_view reason, std::string_view repository, bool close) const;
  int64_t forget_commit_advances() const;
  bool complete_from_screen(std::string_view task_id, const ScreenPage& page, std::string_view quote) const;
  bool propose_from_screen(std::string_view task_id, std::string_view description, const ScreenPage& page,
                           std::string_view quote, std::string_view reasoning) const;
  int64_t forget_screen_proposals() const;
  bool complete_from_social(std::string_view task_id, std::string_view platform, std::string_view post_text,
                            int64_t posted_at) const;
  bool propose_progress_finished(std::string_view task_id, std::string_view description, std::string_view evidence,
                                 std::string_view reasoning, std::string_view app_name) const;
  bool record_assistant_progress(std::string_view task_id, std::string_view artifact, std::string_view tool,
                                 std::string_view app_name, int64_t start, int64_t end) const;

  // Check-ins: judgements, states, candidates and cards.
  void save_checkin_judgement(std::string_view task_id, bool is_event, std::string_view nudge,
                              std::string_view back_nudge, std::string_view question, int64_t deadline_ts,
                              int64_t judged_at) const;
  void save_moment_judgement(std::string_view task_id, bool is_event, std::string_view nudge,
                             std::string_view back_nudge, std::string_view question,
                             std::optional<int64_t> deadline_ts, int64_t judged_at) const;
  void set_checkin_state(std::string_view task_id, checkin_store::CheckInState state) const;
  void mark_checkin_checking(std::string_view task_id, int64_t evidence_at) const;
  void mark_checkin_asked(std::string_view task_id, int64_t asked_at) const;
  void checkin_put_off(std::string_view task_id, int64_t asked_at) const;
  void reopen_checkin(std::string_view task_id, int64_t asked_at) const;
  std::optional<checkin_store::CheckInState> checkin_state(std::string_view task_id) const;
  bool is_checkin_event(std::string_view task_id) const;
  std::optional<checkin_store::MomentWords> checkin_moment_words(std::string_view task_id) const;
  std::optional<std::string> task_person_id(std::string_view task_id) const;
  std::vector<checkin_store::CheckInCandidate> checkin_candidates(int64_t now) const;
  std::vector<checkin_store::MomentCandidate> checkin_moment_candidates(int64_t now) const;
  std::vector<checkin_store::CheckInProgress> checkins_in_progress() const;
  std::vector<checkin_store::CheckInCard> list_checkins() const;
  std::vector<checkin_store::CheckInCard> list_checkins_open(int64_t now) const;
  std::vector<checkin_store::CheckInCard> sweep_checkins(int64_t since) const;
  std::vector<TaskBrief> open_loops_with_person_of(std::string_view task_id) const;

  // Check-in undo.
  std::optional<checkin_store::TaskBefore> task_before(std::string_view task_id) const;
  void save_checkin_undo(std::string_view task_id, const checkin_store::CheckInUndo& undo) const;
  std::optional<checkin_store::CheckInUndo> checkin_undo_of(std::string_view task_id) const;
  bool complete_task_from_checkin(std::string_view task_id, std::string_view evidence,
                                  std::optional<std::string_view> understanding) const;
  void restore_tasks(const std::vector<checkin_store::TaskBefore>& snapshots) const;
  void remove_checkin_loop(std::string_view task_id) const;
  std::optional<int64_t> nimbo_note_created_at(std::string_view note_id) const;

  // Ready items: one per key, for ever.
  std::optional<std::string> insert_ready(const NewReadyItem& item, int64_t now) const;
  bool ready_exists(std::string_view ref_key) const;
  std::optional<ReadyItem> ready_by_key(std::string_view ref_key) const;
  void mark_ready_skipped(std::string_view kind, std::string_view ref_key, int64_t now) const;
  std::vector<ReadyItem> ready_waiting(int64_t now) const;
  std::optional<ReadyItem> ready_for_chat(std::string_view chat_id) const;
  std::vector<ReadyItem> ready_due_again(int64_t now) const;
  bool set_ready_later(std::string_view id, int64_t until, int64_t now) const;
  bool set_ready_state(std::string_view id, ReadyState state, int64_t now) const;
  bool ready_seen_chat(std::string_view chat_id, int64_t now) const;
  int64_t ready_dismissals(std::string_view kind, std::string_view contact, int64_t since) const;
  std::vector<ReadyItem> ready_for_contact(std::string_view name, int64_t since) const;
  std::optional<std::string> ready_action_id(std::string_view id) const;
  bool ready_mirror_action(std::string_view action_id, const nlohmann::json& action,
                           std::optional<ReadyState> state, int64_t now) const;
  std::vector<std::pair<std::string, nlohmann::json>> ready_without_address(std::string_view contact) const;
  std::vector<nlohmann::json> ready_actions_for_chat(std::string_view chat_id) const;
  // Whole words only: renaming "Ann" never touches "Annual".
  std::vector<std::string> ready_rename_contact(std::string_view old_name, std::string_view new_name,
                                                int64_t now) const;

  // Meeting loops and one-time repairs of the ready list and call contacts.
  std::vector<MeetingSlot> meetings_overlapping(int64_t start, int64_t end, std::string_view exclude_id) const;
  std::vector<UpcomingMeeting> new_upcoming_meetings(int64_t since, int64_t now) const;
  std::optional<std::string> task_origin(std::string_view task_id) const;
  std::optional<SourceEvent> task_source_event(std::string_view task_id) const;
  std::optional<GmailIds> gmail_ids_for_event(int64_t event_id) const;
  int64_t retire_briefs_for_gone_meetings(int64_t now) const;
  std::vector<ContactRename> repair_call_contact_scripts(int64_t now) const;
  std::vector<ReplacedNudge> redo_nudges_before_channels_once(int64_t now) const;

  // The offer log: one row per moment.
  void log_offer(std::string_view moment, std::string_view key, const std::optional<offers::Offer>& offer,
                 int64_t now) const;
  std::optional<OfferLogged> offer_logged(std::string_view moment, std::string_view key) const;
  bool decide_offer(std::string_view id, std::string_view decision, int64_t now) const;
  std::vector<OfferDecision> offer_decisions(int64_t since) const;

  // placeholder: services of stores not built yet (storage/placeholders_loops2.cpp).
  std::optional<google::GcalEvent> gcal_event(std::string_view id) const;

  // Services of neighbouring stores that the loop store calls.
  static void log_commitment_event(sqlite3* conn, std::string_view kind, std::string_view task_id,
                                   std::optional<std::string_view> person_id, std::optional<std::string_view> detail);
  int64_t record_training_example(const TrainingExample& example) const;
  static std::optional<std::string> person_for_thread(sqlite3* conn, std::string_view app_name,
                                                      std::optional<std::string_view> contact,
                                                      std::optional<std::string_view> window_title);
  static std::optional<std::string> person_id_by_display_name(sqlite3* conn, std::string_view name);
  static bool is_browser_app(std::string_view app_name);

  // The database lock round the connection; every method takes it once.
  db_lock::DbLock& db() const;

  // How full the database file is against the setting storage_budget_mb
  // (megabytes of 1,000,000 bytes, default 2048): "fine", "near" or "over".
  std::string pressure_band() const;

  // Episodes as (id, "title subject summary") for text tests. Reads never
  // fail: an engine error reads as none.
  std::vector<std::pair<std::string, std::string>> episode_texts() const;

  // Of these events, the ones a loop or a mail item still names (they cannot
  // be deleted while named).
  std::vector<int64_t> events_still_named(const std::vector<int64_t>& ids) const;
  // Empties the text and title of these events, full-text entries included,
  // in one transaction; returns how many rows were emptied. A failed write
  // throws StorageError.
  uint64_t blank_events(const std::vector<int64_t>& ids) const;

  // ---- Loop engine's reads (storage/loops_engine_store.cpp) ----
  // placeholder: the session store's newest open session (no end time),
  // until that store arrives with its own reading.
  std::optional<std::string> newest_open_session_id() const;
  // Deadline instants of many loops in one transaction (the start-up
  // re-read); a failure throws StorageError and writes none of them.
  void set_task_deadline_ts_many(const std::vector<std::pair<std::string, int64_t>>& changes) const;

  // Voice turns: (turn time in epoch ms, wait in ms) for turns in [from, until).
  // Reads never fail: an engine error reads as no turns.
  std::vector<std::pair<int64_t, int64_t>> voice_reply_waits(int64_t from_ms, int64_t until_ms) const;

  // Blind events: the moments the privacy guard looked away. A failed
  // write or query throws StorageError; unreadable rows are skipped.
  void record_blind_event(std::string_view trigger_type, std::string_view detail) const;
  std::vector<BlindEvent> list_blind_events(int64_t limit) const;

  // Usage marks ("privacy_lookaway", "paused", ...). A failed write throws.
  void mark_usage(std::string_view kind) const;

  // The egress log. None of these fails: a lost write is dropped, a failed
  // read reads as empty or zero.
  void insert_egress(const egress::Pending& record) const;
  std::vector<EgressRow> list_egress(int64_t limit) const;
  std::optional<std::string> egress_body(int64_t id) const;
  EgressTotals egress_since(int64_t since_ms) const;
  int64_t sweep_egress(int64_t cutoff_ms) const;

  // Sessions (storage/sessions.cpp). open_session inserts an open session
  // titled "{source app} session" with status "assisted" and answers its new
  // id, or none when the row could not be written; the updates change
  // nothing for an unknown id and drop a failed write.
  std::optional<std::string> open_session(std::string_view source_app, std::string_view kind,
                                          int64_t started_at) const;
  void close_session(std::string_view id, int64_t ended_at) const;
  void update_session_title(std::string_view id, std::string_view title) const;
  // Records the app a session was last seen in; a failed write throws
  // StorageError ("failed to update session source_app: ...").
  void touch_session_app(std::string_view id, std::string_view source_app) const;
  // The first five captured texts with ts_utc in [from, to], oldest first,
  // each cut to 1500 characters; a failed query throws StorageError.
  std::vector<std::string> get_session_content_sample(int64_t from, int64_t to) const;
  // Adds a finished session's minutes (fractions kept) to the daily figures
  // of the local day it started on, in total and under its kind. Never
  // fails: a lost write leaves that figure out.
  void roll_up_session_into_daily_stats(std::string_view kind, int64_t started_at, int64_t ended_at) const;
  // Chats with at least one turn, most recently active first, at most
  // limit; a failed read gives an empty list.
  std::vector<ChatSummary> list_chats(int64_t limit) const;
  // Deletes a session of kind "chat" with its turns, both or neither; false
  // when the id is not a chat (or the delete failed).
  bool delete_chat(std::string_view id) const;

  // Deletes every stored model answer; how many rows went (0 when the delete
  // failed).
  int64_t clear_model_answers() const;

  // Redaction records: one row per removed secret's kind.
  void record_redactions(const std::vector<std::string>& labels, std::string_view app_name) const;
  std::vector<RedactionRow> recent_redactions(int64_t limit) const;
  // Grouped by label since `since` (ms), the most frequent first; a failed
  // query reads as empty.
  std::vector<RedactionGroup> redaction_summary(int64_t since) const;

  // What the handle holds (storage_inner.h); opaque elsewhere.
  struct Inner;

 private:
  explicit Storage(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> in_;
};

// ---- Event store records and helpers ----

// A captured event as read back; `content` is the decompressed text.
struct Event {
  int64_t id = 0;
  int64_t ts_utc = 0;
  std::string app_name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> window_title;
  std::string source_type;
  std::string content;
  int64_t char_count = 0;
  int64_t redaction_count = 0;
  std::optional<double> salience_score;
  int64_t recapture_count = 1;
  // The messaging or web application a browser window shows; not stored.
  std::optional<std::string> site;
};

// The fixed JSON form of an event (keys in field order).
nlohmann::ordered_json event_json(const Event& e);

// A claimed job row.
struct Job {
  int64_t id = 0;
  std::string kind;
  std::string payload;
  std::string status;
  int64_t attempts = 0;
  int64_t run_after = 0;
  std::optional<std::string> last_error;
  int64_t created_at = 0;
};

struct JobStat {
  std::string kind;
  std::string status;
  int64_t count = 0;
  std::optional<int64_t> oldest_created_at;
};

// Canonical payload text: compact, object keys in ascending order.
std::string job_payload_text(const nlohmann::json& payload);
// The payload of an "embed_event" job for one event: {"event_id":N}.
std::string embed_event_payload(int64_t event_id);

struct TitledCapture {
  std::string window_title;
  std::string content;
  int64_t ts = 0;
};

struct SpanSignals {
  std::vector<std::string> titles;
  std::vector<std::string> page_urls;
  std::vector<std::string> samples;
};

struct VideoWorkEvent {
  int64_t id = 0;
  int64_t ts = 0;
  std::string content;
};

struct ScreenPage {
  int64_t ts = 0;
  std::string app_name;
  std::string window_title;
  std::string page_url;
  std::string text;
};

struct PageVisit {
  std::string page_url;
  std::string window_title;
  int64_t ts = 0;
};

struct SourceSuggestion {
  std::string name;
  std::optional<std::string> host;
  int64_t captures = 0;
  int64_t last_seen = 0;
};

struct SourceSuggestionLists {
  std::vector<SourceSuggestion> apps;
  std::vector<SourceSuggestion> sites;
};

nlohmann::ordered_json source_suggestions_json(const SourceSuggestionLists& lists);

// Whether a stored conversation belongs to the wanted application.
bool conversation_matches_app(std::optional<std::string_view> wanted_site, std::string_view wanted_app_lower,
                              std::optional<std::string_view> page_url, std::optional<std::string_view> title,
                              std::string_view app_name);

// Levenshtein distance over characters.
size_t edit_distance(std::string_view a, std::string_view b);

// The text of an event: `content` when `content_z` is absent, else the
// decompressed frame (empty text, with one line on standard error, when it
// cannot be decompressed or would exceed 131,072 bytes).
std::string inflate_event_content(std::string content, std::optional<std::string> content_z,
                                  std::optional<std::string_view> dictionary);

struct DayCaptures {
  std::vector<std::string> titles;
  std::vector<std::string> samples;
};

struct AppShare {
  std::string app_name;
  int64_t count = 0;
  double share = 0;
};

struct LeisureSighting {
  std::string subject;
  std::string context;
  int64_t seen_count = 0;
  int64_t last_seen_at = 0;
};
// ---- end of the event store records ----

// Text tests shared by the stores and the repairs.
// Only an attachment placeholder ("Photo", "Your view once video").
bool is_media_placeholder(std::string_view text);
// A label cleaned of invisible marks and no-break spaces, trimmed.
std::string clean_name(std::string_view name);
// "me", "you" or "myself" (trailing colons and case ignored).
bool is_self_label(std::string_view label);
// The AI assistant an app or page address belongs to ("Claude", ...).
std::optional<std::string> assistant_app_label(std::string_view app_name, std::optional<std::string_view> address);
// The web application a page address belongs to ("WhatsApp", "Gmail", ...).
std::optional<std::string> web_app_name(std::string_view address);
// A quoted line as compared with message texts: speaker label, quotes and
// ellipses stripped, white space collapsed, lower-cased.
std::string comparable_text(std::string_view line);
// Names equal ignoring case or sharing their first word become one, the
// longer form kept at the first one's place.
std::vector<std::string> merge_names(std::vector<std::string> names);
// "you", "... (you)" or a name beginning with the user's first name.
bool is_user_name(std::string_view name, std::string_view user_first_name);
// The local calendar day of an instant, "YYYY-MM-DD".
std::string local_day(int64_t epoch_ms);

// Application names: direction marks (U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) and the byte-order mark removed; clean_app_name also trims
// Unicode white space.
std::string strip_direction_marks(std::string_view name);
std::string clean_app_name(std::string_view name);

// After a passive checkpoint: a blocking RESTART is worth it when the passive
// one was kept from finishing, or left 1001 or more frames un-copied.
bool checkpoint_needs_restart(int64_t busy, int64_t log_frames, int64_t copied);

// Integer parsing of settings: an optional sign and decimal digits, nothing
// else, within the signed 64-bit range.
std::optional<int64_t> parse_setting_int(std::string_view text);

}  // namespace storage
