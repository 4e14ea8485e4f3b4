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
#include <vector>

#include "core/db_lock.h"
#include "core/result.h"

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

struct RedactionRow {
  std::string label;
  std::string app_name;
  int64_t created_at = 0;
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

  // Redaction records: one row per removed secret's kind.
  void record_redactions(const std::vector<std::string>& labels, std::string_view app_name) const;
  std::vector<RedactionRow> recent_redactions(int64_t limit) const;

  // What the handle holds (storage_inner.h); opaque elsewhere.
  struct Inner;

 private:
  explicit Storage(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> in_;
};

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
