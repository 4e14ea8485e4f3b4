#pragma once
// Tidying what is recorded about people: the model groups the wordings of
// one person's fact type that say the same thing ("Acme", "Acme Corp"),
// each group gets one canonical value, and wordings of a value the user
// crossed out are crossed out too.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace persona {

// (value, canonical value)
using Pairing = std::pair<std::string, std::string>;

// The housekeeping step: at most two (person, fact type) pairs per call.
void canonicalise_facts(const storage::Storage& store);
// The same on the application's store (nothing when it has none yet).
void canonicalise_facts(shell::App& app);

// The model's grouping of the candidate values, as its raw reply.
Result<std::string> group_values(std::string_view display_name, std::string_view fact_type,
                                 const std::vector<std::string>& candidates);

// The pairings of a reply read as one JSON value: only groups whose
// canonical and at least two values are candidates (ASCII case ignored); a
// value already placed in an earlier group is not placed again.
std::vector<Pairing> read_groups(std::string_view reply, const std::vector<std::string>& candidates);

}  // namespace persona
