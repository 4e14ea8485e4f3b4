#pragma once
// Post parsers of the messaging subsystem that the capture code calls.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace social {

// A simplified accessibility node the post parsers read.
struct AxNode {
  std::string role;
  std::optional<std::string> subrole, description, title, value, url;
  std::vector<AxNode> children;
};

// A post read from a page.
struct XPost {
  std::string id;
  std::string text;
  bool truncated = false;
  std::optional<int64_t> replies, reposts, likes, bookmarks, views;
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
// placeholder: the profile or company key of a LinkedIn address; none until
// then.
std::optional<std::string> handle_from_url(std::string_view address);

}  // namespace linkedin
