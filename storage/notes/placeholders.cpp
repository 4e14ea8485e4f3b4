// Stand-ins for the notes index's readings that later work replaces.
#include "storage/notes/notes.h"

namespace storage {

// placeholder: nothing is due while the notes index is not built.
std::vector<PendingNote> notes_needing_index(const Storage&, int64_t) { return {}; }

// placeholder: no item resolves while the notes index is not built.
std::optional<NoteHit> note_hit(const Storage&, std::string_view, std::string_view) { return std::nullopt; }

}  // namespace storage
