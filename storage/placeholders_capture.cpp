#include "storage/placeholders_capture.h"

namespace storage {

// placeholder: replaced by the social store.
void record_social_posts(const Storage&, const std::vector<social::XPost>&, std::string_view,
                         const std::optional<std::string>&, int64_t) {}

// placeholder: replaced by the conversation store.
uint64_t text_simhash(std::string_view) { return 0; }
// placeholder: replaced by the session store.
std::optional<std::string> meet_code_in_text(std::string_view) { return std::nullopt; }
// placeholder: replaced by the notes store.
std::vector<std::string> split_names(std::string_view) { return {}; }
// placeholder: replaced by the session store.
std::optional<std::string> open_session(const Storage&, std::string_view, std::string_view, int64_t) {
  return std::nullopt;
}
// placeholder: replaced by the session store.
void touch_session_app(const Storage&, std::string_view, std::string_view) {}
// placeholder: replaced by the session store.
void close_session(const Storage&, std::string_view, int64_t) {}
// placeholder: replaced by the session store.
void roll_up_session_into_daily_stats(const Storage&, std::string_view, int64_t, int64_t) {}
// placeholder: replaced by the session store.
std::vector<std::string> get_session_content_sample(const Storage&, int64_t, int64_t) { return {}; }
// placeholder: replaced by the session store.
void update_session_title(const Storage&, std::string_view, std::string_view) {}

}  // namespace storage
