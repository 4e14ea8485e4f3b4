#pragma once
// The posts and skills tools: the posts the user scrolled past, their
// Studio skills with the two built-in posting guides, and post drafts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/memory_tools.h"
#include "memory/skills/skills.h"
#include "storage/social/social.h"

namespace memory_tools {

std::string search_x_posts(const storage::Storage& store, const json& args);
std::string studio_skill(const storage::Storage& store, const json& args);
std::string draft_x_post(const storage::Storage& store, const vector_store::VectorStore& vectors, const json& args,
                         int64_t now);

// The answer for the posts a search found, or the no-posts sentence; the
// platform key is none when both platforms were searched.
std::string posts_answer(const std::vector<social::StoredPost>& posts, const std::optional<std::string>& platform,
                         std::string_view where);
// The answer that shows one skill from its SKILL.md text.
std::string skill_answer(const skills::SkillInfo& skill, std::string_view skill_md);

}  // namespace memory_tools
