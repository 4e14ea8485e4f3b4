#pragma once
// What the assistant learned about how the user makes videos: lessons kept
// as instructions of kind "video", each shown with a short tag, and the
// merge of an agent's new lines with the old ones they replace.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace edits {

// The first n ASCII letters and digits of the text, lower-cased.
std::string tag_of(std::string_view text, size_t n);
// One tag per id: 4 characters, or 8 for ids that share their first 4.
std::vector<std::string> line_tags(const std::vector<std::string>& ids);
// The lessons block agents read, newest first.
std::string how_they_make_videos(const storage::Storage& db);

struct LearnPlan {
  std::vector<std::string> remove;  // lesson ids
  std::vector<std::string> add;     // texts
  size_t held = 0;                  // dropped tags of the user's own words
};
// `current` is (id, text), newest first.
LearnPlan learn_plan(const std::vector<std::pair<std::string, std::string>>& current,
                     const std::vector<std::string>& lines, const std::vector<std::string>& drop);
// The agents' "__learned": saves lines, drops old ones by tag; the answer
// text, or the sentence when there is nothing to do.
Result<std::string> learned(const storage::Storage& db, const nlohmann::json& args);

}  // namespace edits
