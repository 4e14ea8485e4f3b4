#pragma once
// The social store's search of captured posts, until that store arrives.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace social {

// A post the user scrolled past on X or LinkedIn, as the store keeps it.
struct StoredPost {
  std::string platform;  // "x" or "linkedin"
  std::string handle;
  std::string author;
  std::optional<std::string> headline;
  std::string text;
  std::string url;
  std::optional<int64_t> posted_at;
  std::optional<int64_t> replies, likes, views;
  bool bookmarked = false;
  bool liked = false;
  bool is_mine = false;
};

// placeholder: matching posts, newest first among the 3,000 most recently
// seen; `where` is "all", "bookmarks", "likes", "mine" or a collection name.
// Fails until the social store arrives.
Result<std::vector<StoredPost>> search_on(const storage::Storage& store, std::string_view query,
                                          std::string_view where, const std::optional<std::string>& platform,
                                          size_t limit);

}  // namespace social
