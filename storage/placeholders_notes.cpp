#include "storage/placeholders_notes.h"

namespace storage {
// placeholder: the notes store cannot list them yet.
Result<std::vector<RecentNote>> recent_notes(const Storage&, int64_t, size_t) {
  return fail("the notes list is not in this build yet");
}
}  // namespace storage
