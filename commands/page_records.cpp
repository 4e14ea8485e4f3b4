// Writers of the X reading summary and the meeting-notes export result.
#include "commands/page_records.h"

namespace commands {

namespace {

// [name, count] pairs, in the builder's order.
jsonx::ordered_json pairs_json(const std::vector<std::pair<std::string, int64_t>>& pairs) {
  jsonx::ordered_json out = jsonx::ordered_json::array();
  for (const auto& [name, count] : pairs) out.push_back(jsonx::ordered_json::array({name, count}));
  return out;
}

}  // namespace

jsonx::ordered_json x_summary_json(const XSummary& s) {
  return {{"posts", s.posts},
          {"bookmarked", s.bookmarked},
          {"liked", s.liked},
          {"mine", s.mine},
          {"authors", s.authors},
          {"by_surface", pairs_json(s.by_surface)},
          {"my_handle", jsonx::or_null(s.my_handle)},
          {"collecting", jsonx::or_null(s.collecting)},
          {"last_read_at", jsonx::or_null(s.last_read_at)},
          {"by_platform", pairs_json(s.by_platform)},
          {"linkedin_handle", jsonx::or_null(s.linkedin_handle)}};
}

}  // namespace commands
