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

  // Sets a loop's contact and kind, and its person when the contact names a
  // known one.
  void set_task_contact_and_kind(std::string_view id, std::string_view contact, std::string_view kind) const;
  // The program-wide web-browser test (whole name, ASCII case ignored).
  static bool is_browser_app(std::string_view app_name);

  // Maintenance.
  void checkpoint() const;
  void quick_check() const;
  Result<void> optimize_fts() const;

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
// Only a generic chat label ("New message") / an attachment placeholder.
bool is_bare_message_label(std::string_view text);
bool is_media_placeholder(std::string_view text);
// A label cleaned of invisible marks and no-break spaces, trimmed.
std::string clean_name(std::string_view name);
// "me", "you" or "myself" (trailing colons and case ignored).
bool is_self_label(std::string_view label);
// The title of a web page, inbox or mail view rather than a person.
bool looks_like_page_title(std::string_view app_name, std::string_view title);
// The AI assistant an app or page address belongs to ("Claude", ...).
std::optional<std::string> assistant_app_label(std::string_view app_name, std::optional<std::string_view> address);
// The web application a page address belongs to ("WhatsApp", "Gmail", ...).
std::optional<std::string> web_app_name(std::string_view address);
// Lower-cased words without surrounding punctuation, one-byte pieces and
// stop words.
std::set<std::string> content_words(std::string_view text);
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
