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
// The store's file and its write-ahead log read into the system's file
// cache with plain reads: nothing is mapped into this process and no lock
// is taken. After a cold start a question's word searches read the file a
// page at a time, one after another (about half a second at a million
// events); read ahead in one sweep they find it in memory. The bytes read.
uint64_t read_ahead(const Storage& store);
// A bound no merge reaches: the whole index in one call.
inline constexpr int64_t kMergeWholeIndexMs = 3'600'000;

}  // namespace storage
