// The drafts store's reads for the playbook's learner.
#include "storage/drafts/drafts.h"

namespace storage {

// placeholder: no draft is stored yet.
std::vector<procedural::PostedDraft> posted_drafts_between(const Storage&, int64_t) { return {}; }

}  // namespace storage
