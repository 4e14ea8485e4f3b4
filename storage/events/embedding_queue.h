#pragma once
// The queue of events to embed again that a start fills once the vector
// index was found empty: the last week's unembedded events, queued in
// slices of ids, each a hold of its own, with the window kept in the
// settings until every slice is queued.
#include <cstdint>
#include <functional>

namespace storage {

class Storage;

// Notes the window of `days` before `now` to queue; an earlier window still
// noted is kept, and true is returned then. Noted before the first mark is
// cleared, so a start cut short anywhere after leaves it to the next.
bool plan_embedding_queue(const Storage& store, int64_t days, int64_t now);
bool embedding_queue_pending(const Storage& store);
void drop_embedding_queue(const Storage& store);
// Queues the noted window's unembedded events (at most `limit`, newest
// first) due at `now`, skipping events already queued; stops after a slice
// when `go_on` says no, leaving the window noted. Drops the window once
// every slice is queued. Returns the number queued. Throws StorageError.
uint64_t queue_planned_embedding(const Storage& store, int64_t limit, int64_t now,
                                 const std::function<bool()>& go_on = {});

}  // namespace storage
