#pragma once
// Post drafting for X and LinkedIn: the checklist, the material, three
// checked drafts in the user's voice, help while writing, post ideas, the
// stored drafts' groups and edits, and the assistant's drafting tool.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "writing/drafts_records.h"

namespace storage {
class Storage;
}
namespace social {
struct StoredPost;
}
namespace vector_store {
struct VectorStore;
}
namespace skills {
struct SkillInfo;
}

namespace drafts {

// (system text, user text) -> the model's reply or an error sentence.
using ModelFn = std::function<Result<std::string>(std::string_view system, std::string_view user)>;

// ---- The checklist ----

// 5 checks on X, 6 on LinkedIn, in their fixed order.
std::vector<Check> checks(const std::vector<std::string>& parts, std::string_view platform);
std::string opening(const std::vector<std::string>& parts);
bool has_link(std::string_view text);
size_t hashtag_count(std::string_view text);
std::string bare_word(std::string_view word);

// ---- The material ----

// Remembered lines for a topic: none for a pasted source or fewer than two
// words of the user's own.
std::vector<std::string> memory_for(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                    std::string_view topic, int64_t now);
struct Material {
  std::string text;
  std::vector<social::StoredPost> source_posts;  // of the chosen skills
};
Material writing_material(const storage::Storage& store, std::string_view topic, std::string_view context,
                          const std::vector<std::string>& memory, const std::vector<std::string>& skills,
                          bool thread, std::string_view key, int64_t now);
// The user's own posts of the last 60 days, newest first, measured against
// their usual.
std::vector<MyPost> my_posts_on(const storage::Storage& store, int64_t now, std::string_view platform);
// The guide cut before its sources, its body after the front matter.
std::string guide_body(std::string_view key);

// ---- Drafting ----

Result<Written> write_on(const storage::Storage& store, std::string_view platform, std::string_view topic,
                         std::string_view context, const std::vector<std::string>& memory,
                         const std::vector<std::string>& skills, bool thread, int64_t now, const ModelFn& model);
// The model call of drafting: the prompt, a blank line and the dash rule as
// the system message; a JSON-object reply with purpose "draft".
Result<std::string> draft_model(std::string_view system, std::string_view user);
// When to post on a platform key, with a warning for a recent own post.
PostTime post_time(const storage::Storage& store, std::string_view key, int64_t now);

// ---- Help while writing ----

Result<Assisted> assist(const storage::Storage& store, const vector_store::VectorStore& vectors,
                        std::string_view platform, std::string_view text, std::string_view ask, int64_t now);
Result<Assisted> ask_for_suggestions(const storage::Storage& store, std::string_view platform, std::string_view text,
                                     std::string_view ask, const std::vector<std::string>& memory,
                                     const ModelFn& model);

// ---- Post ideas ----

std::vector<Topic> topics(const storage::Storage& store, int64_t now);
// "today", "yesterday" or "4 Mar" in local time.
std::string day_word(int64_t time, int64_t now);

// ---- Stored drafts ----

std::vector<DraftGroup> groups_helper(const storage::Storage& store, std::string_view platform, int64_t limit);
Result<Draft> edit_helper(const storage::Storage& store, std::string_view id, std::string_view text);
// The new draft's id.
Result<std::string> save_words(const storage::Storage& store, std::string_view platform, std::string_view text,
                               int64_t now);
std::optional<std::string> skill_name(const std::map<std::string, std::string>& names, std::string_view id);

// ---- The assistant's tool ----

// In order, the ids of the skills of kind "voice" whose source platform,
// normalised, is the platform key: the tool's chosen skills start with them.
std::vector<std::string> voice_skill_ids(const std::vector<skills::SkillInfo>& skills, std::string_view platform);
// origin: "chat" or "voice".
Result<Written> draft_post(const storage::Storage& store, const vector_store::VectorStore& vectors,
                           std::string_view origin, std::string_view platform, std::string_view topic, bool thread,
                           const std::vector<std::string>& skill_names, int64_t now);
std::string tool_reply(const Written& written);

}  // namespace drafts
