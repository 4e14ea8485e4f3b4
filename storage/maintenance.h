#pragma once
// Upkeep of the store that housekeeping spreads over its passes.
#include <cstdint>

#include "core/result.h"

namespace storage {

class Storage;

// The word index merged into one segment, as Storage::optimize_fts does, for
// at most `run_ms`; true once nothing is left to merge. A call cut short
// leaves the merge's state in the index, so the next call goes on from there.
Result<bool> optimize_fts_for(const Storage& store, int64_t run_ms);

}  // namespace storage
