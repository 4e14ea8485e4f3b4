// The drafts store's reads for the playbook's learner.
#include "storage/drafts/drafts.h"

namespace storage {

// placeholder: no draft is stored yet.
std::vector<procedural::PostedDraft> posted_drafts_between(const Storage&, int64_t) { return {}; }

// placeholder: no draft is stored yet, so there is nothing to link.
void link_posted_draft(sqlite3*, std::string_view, std::string_view, int64_t) {}

}  // namespace storage
