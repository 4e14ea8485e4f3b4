// Stand-in for the social store's post search.
#include "storage/placeholders_social.h"

namespace social {
// placeholder: no posts are kept yet.
Result<std::vector<StoredPost>> search_on(const storage::Storage&, std::string_view, std::string_view,
                                          const std::optional<std::string>&, size_t) {
  return fail("the captured posts are not in this build yet");
}
}  // namespace social
