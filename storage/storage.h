#pragma once
// The encrypted database: one SQLCipher connection behind the database lock,
// the settings cache, and the schema that every start brings up to date.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/db_lock.h"
#include "core/result.h"

struct sqlite3;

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
  static bool is_browser_app(std::string_view app_name);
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

  // The database lock round the connection; every method takes it once.
  db_lock::DbLock& db() const;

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

// The web application a page address belongs to ("WhatsApp", "Gmail", ...).
std::optional<std::string> web_app_name(std::string_view url);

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
