#pragma once
// The remote-memory live search, as the memory search needs it, until the
// connectors arrive.
#include <string>
#include <vector>

#include "core/oneshot.h"
#include "storage/notes/notes.h"

namespace supermemory {

// placeholder: asks the remote memory for the query and sends at most six
// hits; sends nothing until the connectors are built.
void remote_search(std::string query, oneshot::Sender<std::vector<storage::NoteHit>> reply);

}  // namespace supermemory
