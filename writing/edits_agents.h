#pragma once
// The video editor as agents on the back end reach it through the line:
// any tool the editor offers now, four built-ins (list the tools, read one
// tool's schema, read the clips folder with the video lessons, save video
// lessons), and the line that tells agents whether editing can run.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "writing/edits_clips.h"

namespace storage {
class Storage;
}

namespace edits {

// The answer text for one request: always one compact JSON object.
std::string agent_call(const storage::Storage& db, std::string_view tool, const nlohmann::json& args);
// The editor's line among the agents' capabilities.
std::string status_line(const storage::Storage& db);
// One folder of the "__folders" listing; `goal_l` is the goal lower-cased.
std::string folder_line(const Group& folder, size_t index, bool named, std::string_view goal_l);
// Records the folders the goal names as known to the clips watch, so it
// does not report clips an agent already works on.
void mark_named_folders(const storage::Storage& db, std::string_view goal);

}  // namespace edits
