#pragma once
// The world view's commands: what the memory holds about the things around
// the user, their earlier versions, the user's corrections and forgets,
// digesting recent conversations again, and the memory graph.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace commands {

class Registry;

// The user's correction of one entity (name in any letter case, exact
// kind); true when a row changed. The replaced value stays in the history.
bool correct_world_entity_body(const storage::Storage& db, std::string_view name, std::string_view kind,
                               std::string_view summary, std::optional<std::string_view> status);

// How a relearn went: conversations put forward, of which newly queued and
// already queued (only moved later).
struct Relearned {
  int64_t listed = 0;
  int64_t queued = 0;
  int64_t coalesced = 0;
};
// Queues the newest conversations (40 when no limit) for the world digest
// again, the n-th no earlier than now + n x 4 s; a digest already queued
// for a conversation is reused. A negative limit puts nothing forward.
Relearned relearn_recent_conversations_body(const storage::Storage& db, std::optional<int64_t> limit);

// Forgets the entity (kind, name) through the general forget; its outcome
// is only logged.
void forget_world_entity(shell::App& app, const storage::Storage& db, std::string_view name, std::string_view kind);

// get_memory_graph, get_world_entities, world_entity_history,
// correct_world_entity, relearn_recent_conversations and
// forget_world_entity.
void register_world(Registry& r);

}  // namespace commands
