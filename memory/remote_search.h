#pragma once
// The remote memory's part in one memory search: a detached thread asks the
// service while the search goes on, and hands its hits over a one-shot
// channel that the search waits on briefly.
#include <optional>
#include <string_view>
#include <vector>

#include "core/oneshot.h"
#include "storage/notes/notes.h"

namespace supermemory {

// Starts the remote search of the trimmed query and returns where its hits
// will arrive; none for a blank query, while the calling thread's
// memory_search::REMOTE_SEARCH_OFF is raised, or when no remote memory is
// connected (asked once per process).
std::optional<oneshot::Receiver<std::vector<storage::NoteHit>>> search_live(std::string_view query);

}  // namespace supermemory
