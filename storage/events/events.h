#pragma once
// Captured events: storing, keyword search, queries, sources, embedding
// marks, compression, retention and capture statistics. Reads never fail (an
// engine error reads as empty, absent, false or 0) unless a StorageError is
// named; writes that fail throw StorageError.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

struct sqlite3;

namespace storage {

class Storage;

// ---- Records and helpers ----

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
  // The address of the page a browser window showed; only the readers
  // that need it fill it (`event_page_url`).
  std::optional<std::string> page_url;
  // The messaging or web application a browser window shows; not stored.
  std::optional<std::string> site;
};

// The fixed JSON form of an event (keys in field order).
nlohmann::ordered_json event_json(const Event& e);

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

// The AI assistant an app or page address belongs to ("Claude", ...).
std::optional<std::string> assistant_app_label(std::string_view app_name, std::optional<std::string_view> address);

// The web application a page address belongs to ("WhatsApp", "Gmail", ...).
std::optional<std::string> web_app_name(std::string_view address);

// Application names: direction marks (U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) and the byte-order mark removed; clean_app_name also trims
// Unicode white space.
std::string strip_direction_marks(std::string_view name);

std::string clean_app_name(std::string_view name);

// ---- Operations ----

// Stores a captured text, or counts it as a recapture of the same digest
// stored within the last hour: (recaptured, event id). A recapture from the
// same app takes its new title only where that names the same page: one
// stored under the app's bare title or the page's own title, or a page at
// the same address (`page_url`) that named itself late.
std::pair<bool, int64_t> insert_event(const Storage& store, std::string_view app_name, std::optional<std::string_view> bundle_id,
                                      std::optional<std::string_view> window_title, std::string_view source_type,
                                      std::string_view content, std::string_view content_hash, int64_t char_count,
                                      int64_t redaction_count, int64_t simhash, double salience_score,
                                      std::optional<std::string_view> page_url = std::nullopt);
void set_event_time(const Storage& store, int64_t id, int64_t ts_utc);

// Keyword search: the text is one phrase whose last word matches as a
// prefix; limits are clamped to 1..500.
std::vector<Event> search_events(const Storage& store, std::string_view query, int64_t limit);
std::vector<Event> search_events_between(const Storage& store, std::string_view query, int64_t from, int64_t to, int64_t limit);
// One term's matching events counted (within the period when given) and
// the best `limit` of them by the same ranking as search_events.
struct TermSearch {
  int64_t count = 0;
  std::vector<Event> events;
};
TermSearch search_term(const Storage& store, std::string_view query, std::optional<std::pair<int64_t, int64_t>> period,
                       int64_t limit);
int64_t count_matching_events_for_tests(const Storage& store, std::string_view query);
int64_t count_matching_events_between_for_tests(const Storage& store, std::string_view query, int64_t from, int64_t to);
std::optional<std::string> suggest_correction(const Storage& store, std::string_view word);
std::optional<std::string> suggest_word_split(const Storage& store, std::string_view word);

// Event queries.
std::vector<Event> list_events(const Storage& store, int64_t limit);
std::vector<Event> get_events_by_ids(const Storage& store, const std::vector<int64_t>& ids);
std::vector<Event> get_events_since_for_apps(const Storage& store, int64_t since, const std::vector<std::string>& apps,
                                             const std::vector<std::string>& title_words, int64_t limit);
std::vector<TitledCapture> captures_titled(const Storage& store, std::string_view phrase, int64_t limit);
SpanSignals span_signals(const Storage& store, int64_t from, int64_t to);
std::vector<VideoWorkEvent> video_work_events(const Storage& store, int64_t since, int64_t limit);
std::vector<ScreenPage> screen_pages_between(const Storage& store, int64_t from, int64_t to, int64_t limit);
std::vector<PageVisit> pages_since(const Storage& store, int64_t since);
// The events the test accepts, walked in id order from after `after_id`:
// `go_on` is asked after each row and a false ends this slice, so the lock
// is held only as long as the caller allows. `last_id` is where the next
// slice starts; `done` tells that the table's end was reached. Rows that
// cannot be read are passed over.
struct EventWalk {
  std::vector<int64_t> flagged;
  int64_t last_id = 0;
  bool done = false;
};
EventWalk select_events(const Storage& store, int64_t after_id, const std::function<bool(const Event&)>& test,
                        const std::function<bool()>& go_on);
std::vector<std::string> known_app_names(const Storage& store);

// Sources, pages and browsers.
bool title_matches_sites(std::string_view title, const std::vector<std::string>& sites);
SourceSuggestionLists source_suggestions(const Storage& store, int64_t now);
std::vector<std::string> recent_page_hosts(const Storage& store, int64_t n);

// Embedding marks and the lazy embedding queue.
std::vector<int64_t> all_event_ids(const Storage& store);
void mark_embedded(const Storage& store, const std::vector<int64_t>& ids, int64_t at);
// Clears every event's mark (and the notes' index marks) in slices of ids,
// each a hold of its own; what is left is kept in the settings until done,
// so a start after one cut short finishes it. Stops after a slice when
// `go_on` says no. Returns the event marks it cleared.
uint64_t forget_embeddings(const Storage& store, const std::function<bool()>& go_on = {});
// Goes on with the marks a cut-short forget_embeddings left; nothing when
// none were left.
std::optional<uint64_t> finish_forgetting_embeddings(const Storage& store, const std::function<bool()>& go_on = {});
bool embedding_marks_pending(const Storage& store);
std::vector<int64_t> events_needing_embedding(const Storage& store, int64_t days, int64_t limit, int64_t now);
std::vector<int64_t> unembedded_event_ids_between(const Storage& store, int64_t from, int64_t to, int64_t limit);
uint64_t queue_lazy_embedding(const Storage& store, const std::vector<int64_t>& ids);
std::vector<Event> neighbor_events(const Storage& store, int64_t id, std::string_view app_name,
                                   std::optional<std::string_view> window_title, int64_t ts);

// After events were written from outside the program, the word counts
// beside the full-text index are done again once set-up has ended, a
// stretch of words a hold; searches read the index's own vocabulary until
// they are whole. Nothing to do when none is pending.
bool event_terms_recount_pending(const Storage& store);
void recount_event_terms(const Storage& store);

// Compression of old events' text with a dictionary trained once.
std::optional<std::string> zdict(const Storage& store);
std::optional<std::string_view> dict(const Storage& store);
std::optional<std::string> ensure_zdict(const Storage& store);
// (events compressed, bytes saved)
std::pair<uint64_t, uint64_t> compress_old_events(const Storage& store, int64_t older_than, int64_t limit);

// Retention: deletes every event older than the age that nothing refers
// to (events a loop or a mail item names are kept) and returns the ids
// deleted; throws StorageError when the purge fails, deleting nothing.
std::vector<int64_t> purge_events_older_than(const Storage& store, int64_t older_than);
// The age past which events are purged: "retention_days" (default 14; below
// 1 reads as 1, so a 0 never means "everything") in ms, saturating.
int64_t retention_age_ms(const Storage& store);
uint64_t delete_events_by_ids(const Storage& store, const std::vector<int64_t>& ids);

// Capture statistics, event marks and leisure sightings.
DayCaptures day_captures(const Storage& store, std::string_view kind, int64_t from, int64_t to, uint64_t samples);
std::vector<AppShare> capture_share_by_app(const Storage& store, int64_t limit);
int64_t count_events_since(const Storage& store, int64_t since);
void set_event_page_url(const Storage& store, int64_t id, std::string_view url);
// The page address stored for an event; none when it has none.
std::optional<std::string> event_page_url(const Storage& store, int64_t id);
void mark_event_structured(const Storage& store, int64_t id);
void record_leisure_sighting(const Storage& store, std::string_view subject, std::string_view context, int64_t at);
std::vector<LeisureSighting> leisure_sightings(const Storage& store, int64_t limit);
bool is_browser_app(std::string_view app_name);
// The host is the site or a sub-domain of it ("app.slack.com" under
// "slack.com"; "notslack.com" is not).
bool host_is_or_under(std::string_view host, std::string_view site);

// Of these events, the ones a loop or a mail item still names (they cannot
// be deleted while named).
std::vector<int64_t> events_still_named(const Storage& store, const std::vector<int64_t>& ids);
// Empties the text and title of these events, full-text entries included,
// in one transaction; returns how many rows were emptied. A failed write
// throws StorageError.
uint64_t blank_events(const Storage& store, const std::vector<int64_t>& ids);

}  // namespace storage

namespace storage::held {

// On a held connection: deletes the events, their compressed text put back
// first so the full-text index lets go of their words; the rows deleted, or
// the engine's error at the first statement that fails (the caller's
// transaction decides what stays). The dictionary is dict(store), read
// before the lock.
Result<uint64_t> delete_events_by_ids(sqlite3* conn, std::span<const int64_t> ids,
                                      std::optional<std::string_view> dictionary);

}  // namespace storage::held
