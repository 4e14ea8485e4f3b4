#pragma once
// LinkedIn feed posts read from a snapshot of the page's accessibility tree,
// and the profile key of a LinkedIn address. Pure functions, like the X
// reader's.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/social.h"

namespace linkedin {

// What the reading of one feed post holds while it runs.
struct FeedState {
  social::XPost post;
  std::string author;
  std::vector<std::string> pieces;
  std::string actor;  // the name of the latest profile link in the header
  bool activity_header = false;
  bool in_body = false;
  bool done = false;
  bool last_static = false;
  bool author_line_seen = false;
};

// What the header of a post tells before it is read.
struct Header {
  std::string author;
  bool promoted = false;
  bool activity = false;
};

// The posts of the feed posts nested in the element, in page order, then
// the element's own post when it has one.
std::vector<social::XPost> posts_in(const social::AxNode& node);
// The outermost feed posts below the element (the element itself not
// considered), in page order.
std::vector<const social::AxNode*> collect_feed_posts(const social::AxNode& node);
bool is_feed_post(const social::AxNode& node);
Header scan_header(const social::AxNode& node);
// Visits one element of the post and, where the rules say, its children.
void read_feed(FeedState& state, const social::AxNode& node);
void on_text(FeedState& state, std::string_view value);
// Whether the link was consumed; when not, its children are visited.
bool on_link(FeedState& state, const social::AxNode& link, std::string_view label);
// The name a profile link label shows ("View Jane Doe’s profile" -> "Jane Doe").
std::string profile_name(std::string_view label);
// handle_from_url, the profile key of an address, is the social store's
// (storage/social/social.h): the store reads it too.

}  // namespace linkedin
