#include "capture/placeholders_messaging.h"

namespace social {

// placeholder: replaced by the messaging subsystem.
std::optional<XPost> parse_x_post(const AxNode&, int64_t) { return std::nullopt; }
// placeholder: replaced by the messaging subsystem.
std::optional<std::string> is_site_section(std::string_view) { return std::nullopt; }

}  // namespace social

namespace linkedin {

// placeholder: replaced by the messaging subsystem.
std::optional<social::XPost> parse_feed_post(const social::AxNode&, int64_t) { return std::nullopt; }

}  // namespace linkedin
