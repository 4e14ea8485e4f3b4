#pragma once
// Queuing the closing pass over one conversation's open loops.
#include <string_view>

namespace storage {
class Storage;
}

namespace conversations {

// Queues resolve_tasks with {"conversation_id": id}.
void queue_resolve_tasks(const storage::Storage& store, std::string_view conversation_id);

}  // namespace conversations
