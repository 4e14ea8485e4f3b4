// The reading view's commands over the social store. Every one runs on the
// worker pool; none tells the windows anything.
#include "commands/social_posts.h"

#include <algorithm>

#include "commands/registry.h"
#include "core/log.h"
#include "core/platform_key.h"
#include "memory/skills/skills.h"
#include "storage/social/social.h"
#include "storage/storage.h"

namespace commands {
namespace {

// "x" or "linkedin" for a platform the page named; none for both.
std::optional<std::string> platform_of(const std::optional<std::string>& platform) {
  if (!platform) return std::nullopt;
  return drafts::platform_key(*platform);
}

// The page's limit, or the default; held to the store's cap before it
// becomes a signed count.
int64_t limit_of(std::optional<uint64_t> limit, int64_t fallback, int64_t cap) {
  if (!limit) return fallback;
  return static_cast<int64_t>(std::min(*limit, static_cast<uint64_t>(cap)));
}

jsonx::ordered_json posts_json(const std::vector<social::StoredPost>& posts) {
  jsonx::ordered_json out = jsonx::ordered_json::array();
  for (const auto& p : posts) out.push_back(p.to_json());
  return out;
}

}  // namespace

jsonx::ordered_json x_summary_body(const storage::Storage& store, const std::optional<std::string>& platform) {
  return storage::x_summary(store, platform_of(platform)).to_json();
}

jsonx::ordered_json x_posts_body(const storage::Storage& store, std::string_view which,
                                 std::optional<uint64_t> limit, const std::optional<std::string>& platform) {
  return posts_json(
      storage::x_posts(store, which, platform_of(platform), limit_of(limit, kXPostsDefault, storage::kXPostsCap)));
}

jsonx::ordered_json list_collections_body(const storage::Storage& store) {
  jsonx::ordered_json out = jsonx::ordered_json::array();
  for (const auto& c : storage::list_collections(store)) out.push_back(c.to_json());
  return out;
}

jsonx::ordered_json collection_posts_body(const storage::Storage& store, std::string_view id,
                                          std::optional<uint64_t> limit) {
  return posts_json(
      storage::collection_posts(store, id, limit_of(limit, kCollectionPostsDefault, storage::kCollectionPostsCap)));
}

Result<jsonx::ordered_json> start_collection_body(const storage::Storage& store, std::string_view name) {
  auto made = TRY(storage::start_collection(store, name));
  return made.to_json();
}

int64_t forget_x_posts_body(const storage::Storage& store, const std::filesystem::path& skills_root) {
  // The skills were learned from these posts, so they go with them.
  for (const auto& skill : skills::list(store))
    if (auto removed = skills::remove_skill(store, skills_root, skill.id); !removed)
      vlog::info("skills", "could not remove {}: {}", skill.id, removed.error());
  return storage::forget_social_posts(store);
}

void register_social_posts(Registry& r) {
  using StoragePtr = std::shared_ptr<storage::Storage>;
  const auto storage = state_param<storage::Storage>("storage");
  r.add(
      "x_summary", Exec::pool,
      [](StoragePtr db, std::optional<std::string> platform) { return x_summary_body(*db, platform); }, storage,
      arg<std::optional<std::string>>("platform"));
  r.add(
      "x_posts", Exec::pool,
      [](StoragePtr db, std::string which, std::optional<uint64_t> limit, std::optional<std::string> platform) {
        return x_posts_body(*db, which, limit, platform);
      },
      storage, arg<std::string>("which"), arg<std::optional<uint64_t>>("limit"),
      arg<std::optional<std::string>>("platform"));
  r.add(
      "list_collections", Exec::pool, [](StoragePtr db) { return list_collections_body(*db); }, storage);
  r.add(
      "collection_posts", Exec::pool,
      [](StoragePtr db, std::string id, std::optional<uint64_t> limit) {
        return collection_posts_body(*db, id, limit);
      },
      storage, arg<std::string>("id"), arg<std::optional<uint64_t>>("limit"));
  r.add(
      "start_collection", Exec::pool,
      [](StoragePtr db, std::string name) { return start_collection_body(*db, name); }, storage,
      arg<std::string>("name"));
  r.add(
      "stop_collection", Exec::pool, [](StoragePtr db) { storage::stop_collection(*db); }, storage);
  r.add(
      "delete_collection", Exec::pool, [](StoragePtr db, std::string id) { storage::delete_collection(*db, id); },
      storage, arg<std::string>("id"));
  r.add(
      "forget_x_posts", Exec::pool, [](StoragePtr db) { return forget_x_posts_body(*db, skills::root_dir()); }, storage);
}

}  // namespace commands
