#pragma once
// The story of one day, written by the model from the day's episodes, the
// meetings among them and the loops closed since the day began.
#include <cstdint>
#include <string>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace commands {

class Registry;

// The material the model reads: "" when no episode started in the 24 hours
// from day_start.
std::string day_record(const storage::Storage& store, int64_t day_start);

// The story, "" for a day without episodes (no model call then), or the
// sign-in sentence / the gateway's error.
Result<std::string> day_narrative_body(const storage::Storage& store, int64_t day_start);

void register_day_narrative(Registry& r);

}  // namespace commands
