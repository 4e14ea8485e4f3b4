#pragma once
// Upkeep of the store that housekeeping spreads over its passes.
#include <cstdint>

#include "core/result.h"

namespace storage {

class Storage;

// The word index merged into one segment, as the engine's 'optimize' does,
// for at most `run_ms`; true once nothing is left to merge. A call cut short
// leaves the merge's state in the index, so the next call goes on from there.
Result<bool> optimize_fts_for(const Storage& store, int64_t run_ms);
// Between the writes of a long walk, outside the lock: while the log's
// copier copies, waits for it at most `most_ms`, so that a later commit
// does not find the log at its ceiling and cut it under the lock.
void let_log_copier_finish(const Storage& store, int64_t most_ms);
// A bound no merge reaches: the whole index in one call.
inline constexpr int64_t kMergeWholeIndexMs = 3'600'000;

}  // namespace storage
