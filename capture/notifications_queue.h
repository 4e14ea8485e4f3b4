#pragma once
// Queueing a stored notification's event for the vector index.
#include <cstdint>

namespace storage {
class Storage;
}

namespace notifications {

// Enqueues an "embed_event" job with payload {"event_id": id}, due now.
void queue_embed(const storage::Storage& store, int64_t event_id);

}  // namespace notifications
