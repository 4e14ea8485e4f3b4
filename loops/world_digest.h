#pragma once
// Digesting one record (an episode, a meeting) into the world model, and
// ending the person facts a digest says no longer hold.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "loops/digest_world.h"

namespace storage {
class Storage;
}

namespace jobs {

// The known-entities block of a text: one line per entity the store
// offers for its words (at most 8), "(none yet)" when there is none.
std::string known_entities_block(const storage::Storage& store, std::string_view text);

// The digest call, given the known block and the text.
using DigestWorld = std::function<Result<deliberation::WorldDigest>(std::string_view known, std::string_view text)>;

// Digests the text and stores what it says; a digest error is returned
// unchanged and nothing is written. `label` and `source_kind` ("episode"
// or "meeting") say where it was learned.
Result<void> digest_text_into_world(const storage::Storage& store, std::string_view text, std::string_view label,
                                    std::string_view source_kind);
Result<void> digest_text_into_world_with(const storage::Storage& store, std::string_view text, std::string_view label,
                                         std::string_view source_kind, const DigestWorld& digest);

// Ends each named person's matching fact at `now` unless the user
// confirmed it; unknown people and facts change nothing.
void retire_ended_facts(const storage::Storage& store, const std::vector<deliberation::RetiredFact>& retirements,
                        int64_t now);

}  // namespace jobs
