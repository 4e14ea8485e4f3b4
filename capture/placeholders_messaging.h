#pragma once
// Post parsers of the messaging subsystem that the capture code calls.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/social/social.h"

namespace social {

// A simplified accessibility node the post parsers read.
struct AxNode {
  std::string role;
  std::optional<std::string> subrole, description, title, value, url;
  std::vector<AxNode> children;
};

// placeholder: the X post parser; none until the messaging subsystem
// arrives.
std::optional<XPost> parse_x_post(const AxNode& node, int64_t now);
// placeholder: the handle of an X path unless it is a site section; none
// until then.
std::optional<std::string> is_site_section(std::string_view path);

}  // namespace social

namespace linkedin {

// placeholder: the LinkedIn feed post parser; none until then.
std::optional<social::XPost> parse_feed_post(const social::AxNode& node, int64_t now);

}  // namespace linkedin
