#pragma once
// Job rows: the queue of background work that survives restarts. Payloads
// are stored as canonical compact JSON.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace storage {

class Storage;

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

// Job rows. Payloads are stored as canonical compact JSON.
int64_t enqueue_job(const Storage& store, std::string_view kind, const nlohmann::json& payload,
                    std::optional<int64_t> run_after = std::nullopt);
int64_t enqueue_job_with_priority(const Storage& store, std::string_view kind, const nlohmann::json& payload,
                                  std::optional<int64_t> run_after, int64_t priority);
int64_t enqueue_job_debounced(const Storage& store, std::string_view kind, const nlohmann::json& payload,
                              std::optional<int64_t> run_after = std::nullopt);
// What queuing a debounced job did: the job's id, and whether it is a new
// row (false: a twin was queued and at most moved later).
struct DebouncedJob {
  int64_t id = 0;
  bool fresh = false;
};
// As enqueue_job_debounced, saying which of the two happened; the look and
// the write are one hold of the lock, so two callers leave one job.
DebouncedJob debounce_job(const Storage& store, std::string_view kind, const nlohmann::json& payload,
                          std::optional<int64_t> run_after = std::nullopt);
// Many jobs of one kind in one transaction (start-up re-embedding queues
// up to a million): all are stored or none. Returns the number stored.
uint64_t enqueue_jobs(const Storage& store, std::string_view kind, const std::vector<nlohmann::json>& payloads,
                      std::optional<int64_t> run_after = std::nullopt, int64_t priority = 0);
bool has_queued_job(const Storage& store, std::string_view kind, std::string_view payload_text);
// How far a queued job is pushed back behind the queued jobs of its kind:
// `step_ms` per queued job, at most `cap_ms`.
struct JobSpacing {
  int64_t step_ms = 0;
  int64_t cap_ms = 0;
};
// Queues the job, due at `now` plus the spacing, unless one of that kind
// with exactly that payload is queued; the check and the insert are one
// hold of the lock, so two callers never both insert. The new row's id, or
// none when a twin was queued. Throws StorageError.
std::optional<int64_t> enqueue_job_unless_queued(const Storage& store, std::string_view kind,
                                                 const nlohmann::json& payload, int64_t now,
                                                 JobSpacing spacing = {}, int64_t priority = 0);
std::optional<Job> claim_next_job(const Storage& store, int64_t now);
std::vector<Job> claim_more_jobs_of_kind(const Storage& store, std::string_view kind, int64_t limit, int64_t now);
void complete_job(const Storage& store, int64_t id);
void fail_job(const Storage& store, int64_t id, std::string_view error, std::optional<int64_t> retry_at);
uint64_t requeue_stale_jobs(const Storage& store, int64_t cutoff);
uint64_t revive_failed_jobs(const Storage& store, int64_t now, int64_t cutoff, int64_t max_revivals);
uint64_t requeue_failed_jobs(const Storage& store, int64_t now);
uint64_t discard_unknown_jobs(const Storage& store, const std::vector<std::string>& known_kinds);
uint64_t prune_done_jobs(const Storage& store, int64_t cutoff);
uint64_t purge_done_jobs(const Storage& store, int64_t keep);
int64_t failed_job_count(const Storage& store);
int64_t queued_job_count(const Storage& store, std::string_view kind);
std::vector<JobStat> job_stats(const Storage& store);

// Puts a claimed job back to "queued" due at `run_after`, its attempts and
// last error unchanged (the work was not tried). Throws StorageError.
void defer_job(const Storage& store, int64_t id, int64_t run_after);

// Queues an "embed_event" job due at `now` for every event that has none
// queued, in one statement (one transaction); returns the number queued.
// Throws StorageError.
uint64_t enqueue_embed_for_all_events(const Storage& store, int64_t now);

// The same for the given events, in one transaction; returns the number
// queued. Throws StorageError (nothing is queued then).
uint64_t enqueue_embed_for_events(const Storage& store, const std::vector<int64_t>& event_ids, int64_t now);

// The re-embedding queue a start fills once the vector index was found
// empty: the unembedded events since a time, queued in slices of ids, each
// a hold of its own, with the time kept in the settings until every slice
// is queued. Noting it (before the first mark is cleared) keeps a time
// still noted, and says true then.
bool plan_embedding_queue(const Storage& store, int64_t since);
bool embedding_queue_pending(const Storage& store);
void drop_embedding_queue(const Storage& store);
// Queues the noted time's unembedded events (at most `limit`, newest
// first) due at `now`, skipping events already queued; stops after a slice
// when `go_on` says no, leaving the time noted, else drops it. Returns the
// number queued. Throws StorageError.
uint64_t queue_planned_embedding(const Storage& store, int64_t limit, int64_t now,
                                 const std::function<bool()>& go_on = {});

// Pushes every queued job of the kind due before `until` to `until`,
// attempts unchanged; returns the number moved. Throws StorageError.
uint64_t hold_queued_jobs_of_kind(const Storage& store, std::string_view kind, int64_t until);

}  // namespace storage
