#pragma once
// The reading view's commands: a summary of the posts read on X and
// LinkedIn, posts by filter, collections started, stopped, listed, opened
// and deleted, and forgetting everything read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace storage {
class Storage;
}

namespace commands {

class Registry;

// How many posts a list gives when the page names no limit (the store
// holds a named one to its caps).
inline constexpr int64_t kXPostsDefault = 200;
inline constexpr int64_t kCollectionPostsDefault = 500;

jsonx::ordered_json x_summary_body(const storage::Storage& store, const std::optional<std::string>& platform);
// "likes", "bookmarks", "mine" or a surface's exact name; latest read first.
jsonx::ordered_json x_posts_body(const storage::Storage& store, std::string_view which,
                                 std::optional<uint64_t> limit, const std::optional<std::string>& platform);
jsonx::ordered_json list_collections_body(const storage::Storage& store);
jsonx::ordered_json collection_posts_body(const storage::Storage& store, std::string_view id,
                                          std::optional<uint64_t> limit);
Result<jsonx::ordered_json> start_collection_body(const storage::Storage& store, std::string_view name);
// Removes every writing skill under `skills_root` (one that cannot be
// removed is logged and the rest still go), then forgets every post read;
// the number of posts deleted.
int64_t forget_x_posts_body(const storage::Storage& store, const std::filesystem::path& skills_root);

// x_summary, x_posts, list_collections, collection_posts,
// start_collection, stop_collection, delete_collection, forget_x_posts.
void register_social_posts(Registry& r);

}  // namespace commands
