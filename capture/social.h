#pragma once
// Posts read off X and LinkedIn pages in the front browser window.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/atspi.h"
#include "relay/linkedin.h"
#include "relay/social.h"

namespace storage {
class Storage;
}

namespace capture {

using SeenPosts = std::map<std::string, std::pair<uint64_t, int64_t>>;  // id -> (fingerprint, ms)

// Reads an element and its children into a node tree; every element takes
// one unit of the budget. Values are kept for static texts only and
// addresses for links only: a text box or button whose value is "Ad" must
// not read as an advertisement.
social::AxNode read_post_tree(ax::Accessibility& ax, const ax::Element& element, int& budget);
std::optional<std::string> linkedin_owner_from_link(std::string_view description, std::string_view address);
std::vector<social::XPost> unseen_posts(SeenPosts& seen, const std::vector<social::XPost>& posts, int64_t now);

// The walk over the page's posts: at most 20000 elements and 2 s.
inline constexpr int kPostWalkElements = 20000;
inline constexpr int64_t kPostWalkNs = 2'000'000'000;

// Reads the visible posts of an X or LinkedIn page and hands the new ones
// to the social store. Returns how many were handed on.
size_t read_social_posts(ax::Accessibility& ax, const storage::Storage& db, const ax::Element& window,
                         std::string_view address, bool linkedin, SeenPosts& seen);

}  // namespace capture
