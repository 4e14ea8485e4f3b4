// Stand-in for the post ideas of the drafts.
#include "writing/placeholders_drafts.h"

namespace drafts {
// placeholder: no ideas are gathered yet.
std::vector<Topic> topics(const storage::Storage&, int64_t) { return {}; }

nlohmann::json drafting_json(const Drafting& drafting) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& parts : drafting.drafts) list.push_back({{"parts", parts}});
  return {{"drafts", std::move(list)}};
}
// placeholder: no drafts are written.
Result<Drafting> draft_post(const storage::Storage&, const vector_store::VectorStore&, std::string_view,
                            std::string_view, std::optional<std::string>, bool, const std::vector<std::string>&,
                            int64_t) {
  return fail("the post drafts are not in this build yet");
}
// placeholder: not yet.
bool drafts_built() { return false; }
// placeholder: nothing to present.
Result<std::string> tool_reply(const Drafting&) { return fail("the post drafts are not in this build yet"); }
}  // namespace drafts
