#pragma once
// The drafts store as the playbook's learner reads it: drafts the user
// posted after editing them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace procedural {
// A posted draft and the one the user changed before posting.
struct PostedDraft {
  std::string id;
  std::string parts;  // a JSON list of texts
  std::string final_text;
  int64_t posted_at = 0;
  std::string platform;
};
}  // namespace procedural

namespace storage {

class Storage;

// placeholder: the drafts posted in the 60 days before now with a final
// text, newest first, at most 20; none until the drafts store lands.
std::vector<procedural::PostedDraft> posted_drafts_between(const Storage& store, int64_t now);

// placeholder: links a captured own post to the posted draft it came from,
// on a connection the caller holds locked (the social store's recording);
// links nothing until the drafts store lands.
void link_posted_draft(sqlite3* held, std::string_view post_id, std::string_view text, int64_t posted_at);

}  // namespace storage
