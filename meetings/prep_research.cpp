// The meeting research: its tools, lookup log, rendering and the research
// procedure itself.
#include "meetings/prep_research.h"

#include "storage/loops/loops.h"

namespace prep_research {

std::string research_key(std::string_view loop_id) { return std::string(kKeyPrefix) + std::string(loop_id); }

// placeholder: the bodies follow in the next change.
MeetingResearch render(const json&) { return {}; }
std::optional<std::string> known_text(const json&, std::string_view) { return std::nullopt; }
std::string date_label(int64_t) { return {}; }
std::string tail_chars(std::string_view text, size_t) { return std::string(text); }
void set_tool_hooks(ToolHooks) {}
std::vector<json> research_tools() { return {}; }
std::string run_lookup(LookupContext&, std::string_view, const json&) { return {}; }
std::optional<StoredResearch> stored_research(const storage::Storage&, const storage::Task&, int64_t) {
  return std::nullopt;
}
std::optional<MeetingResearch> research_meeting(const storage::Storage&, const vector_store::VectorStore&,
                                                const storage::Task&, int64_t) {
  return std::nullopt;
}

}  // namespace prep_research
