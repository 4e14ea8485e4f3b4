#pragma once
// Keeping the world model current: the digest of one conversation after
// its messages were extracted, and the periodic reconciliation of episodes,
// meetings, workstreams, tastes and fading links.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/timeref.h"
#include "storage/events/events.h"
#include "storage/world/world.h"

namespace storage {
class Storage;
}

namespace jobs {

// The `world_digest` job: a conversation the reader takes part in is
// digested with the date of its newest message; an unknown one is no work.
Result<void> digest_conversation_world(const storage::Storage& store, const std::string& conversation_id);

// Digests a text into the world model: ended facts retired, entities
// revised, remembered dates recorded. The number of revised entities.
Result<size_t> apply_world_digest(const storage::Storage& store, std::string_view text,
                                  std::optional<timeref::Date> latest, const storage::EntitySource& source);

// Digests up to 15 remote-memory documents changed in the last 30 days and
// not yet learned, newest first; stops at the first failure. How many.
size_t learn_remote_documents(const storage::Storage& store, int64_t now_ms);

// The `reconcile_world` job: how many episodes and meetings were digested.
Result<size_t> reconcile_world(const storage::Storage& store);

// One taste generalised from leisure sightings.
struct Taste {
  std::string name;
  std::string summary;
  bool operator==(const Taste&) const = default;
};
std::optional<Taste> taste_from(const nlohmann::json& value);
// The first five tastes of the reply; none when it is not JSON or has no
// "tastes" list.
std::vector<Taste> parse_tastes(std::string_view reply);

// "- {subject} ({context}) seen on {n} day(s), last {day}" per sighting.
std::string entity_line(const storage::LeisureSighting& sighting);

// "January" to "December"; 0 reads as January, above 12 as December.
std::string_view month_name(uint32_t month);

}  // namespace jobs
