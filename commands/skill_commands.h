#pragma once
// The writing-skill commands: compiling a skill from posts, listing and
// reading skills, one skill's detail with the posts it cites, rewriting a
// section as the user's own, opening the folder and deleting. Every file is
// reached through the skill's id and its checked folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/registry.h"
#include "core/json.h"
#include "core/result.h"
#include "memory/skills/skills.h"
#include "storage/social/social.h"

namespace storage {
class Storage;
}

namespace commands {

struct SkillDetail {
  std::optional<skills::SkillInfo> skill;  // none when the list lacks the id
  std::string skill_md;
  std::string examples_md;
  jsonx::ordered_json stats;  // null when stats.json does not parse
  std::vector<int64_t> versions;  // highest first
  std::vector<social::StoredPost> posts;
};
// Keys skill, skill_md, examples_md, stats, versions, posts.
jsonx::ordered_json to_json(const SkillDetail& detail);

// The post ids stats.json lists under "evidence", sorted, each once: the
// text items of the list and the "posts" of each of its entries.
std::vector<std::string> evidence_ids(const jsonx::ordered_json& stats);

// The bodies, over the skills folder `root`.
Result<SkillDetail> skill_detail(const storage::Storage& store, const std::filesystem::path& root, std::string_view id);
// Starts the desktop's opener with the folder and does not wait for it.
Result<void> open_skill_folder_body(const storage::Storage& store, const std::filesystem::path& root,
                                    std::string_view id);

void register_skill_commands(Registry& r);

}  // namespace commands
