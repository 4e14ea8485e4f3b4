#pragma once
// Job-row operations beside the queue's own: putting a job back untouched
// for later, and queueing every event for embedding in one go.
#include <cstdint>
#include <string_view>
#include <vector>

namespace storage {

class Storage;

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

}  // namespace storage

namespace storage {
// Pushes every queued job of the kind due before `until` to `until`,
// attempts unchanged; returns the number moved. Throws StorageError.
uint64_t hold_queued_jobs_of_kind(const Storage& store, std::string_view kind, int64_t until);
}  // namespace storage
