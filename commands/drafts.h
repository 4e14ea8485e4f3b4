#pragma once
// The Studio's drafting commands: write three drafts, help while writing,
// check, edit, keep, delete and mark drafts posted, the user's own posts
// with their early reach, and the posting guides.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace storage {
class Storage;
}
namespace commands {
class Registry;

// The parts a typed text makes on the platform (the whole untrimmed text on
// LinkedIn) and its checklist.
jsonx::ordered_json draft_checks_body(std::string_view text, std::string_view platform);
// Marks the draft posted and asks for the playbook to learn from it; a
// draft that is not there queues nothing.
Result<void> mark_draft_posted_body(const storage::Storage& store, std::string_view id, std::string_view final_text,
                                    int64_t now);
Result<void> delete_draft_body(const storage::Storage& store, std::string_view id);

void register_drafts(Registry& r);
}  // namespace commands
