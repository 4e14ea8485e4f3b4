#include "writing/placeholders_edits.h"

namespace edits {
// placeholder: no editor connector yet.
std::string agent_tool(const storage::Storage&, std::string_view, const nlohmann::json&) {
  return std::string(kEditorNotSetUp);
}
// placeholder: no editor connector yet.
std::string status_note(const storage::Storage&) { return std::string(kEditorNotSetUp); }
}  // namespace edits
