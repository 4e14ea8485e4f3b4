#pragma once
// The local video editor's connector as the line's agent and the access
// summary reach it, until the video editor arrives.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace storage {
class Storage;
}

namespace edits {
inline constexpr std::string_view kEditorNotSetUp = "Video editor: not set up on this computer.";
// placeholder: calls one tool of the video editor's connector; its result as text.
std::string agent_tool(const storage::Storage& db, std::string_view tool, const nlohmann::json& args);
// placeholder: one sentence on whether the video editor is connected here.
std::string status_note(const storage::Storage& db);
}  // namespace edits
