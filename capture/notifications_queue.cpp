#include "capture/notifications_queue.h"

#include <nlohmann/json.hpp>

#include "storage/jobs/jobs.h"
#include "storage/storage.h"

namespace notifications {

void queue_embed(const storage::Storage& store, int64_t event_id) {
  storage::enqueue_job(store, "embed_event", nlohmann::json{{"event_id", event_id}});
}

}  // namespace notifications
