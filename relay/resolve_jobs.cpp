// The resolve_tasks job of one conversation.
#include "relay/resolve_jobs.h"

#include <string>

#include <nlohmann/json.hpp>

#include "storage/jobs/jobs.h"

namespace conversations {

void queue_resolve_tasks(const storage::Storage& store, std::string_view conversation_id) {
  storage::enqueue_job(store, "resolve_tasks", nlohmann::json{{"conversation_id", std::string(conversation_id)}});
}

}  // namespace conversations
