#pragma once
// The drafts store as the playbook's learner reads it: drafts the user
// posted after editing them.
#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace storage
