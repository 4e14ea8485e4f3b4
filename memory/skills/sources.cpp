// Which captured posts a skill is learned from: the user's own, what they
// kept, one author's, or a collection's.
#include <set>

#include "core/text.h"
#include "memory/skills/skills.h"

namespace skills {
namespace {

constexpr int64_t kQueryLimit = 2000;
constexpr size_t kMinPosts = 5;

void append(std::vector<social::StoredPost>& to, std::vector<social::StoredPost> more) {
  for (auto& p : more) to.push_back(std::move(p));
}

Result<SourcePosts> pattern_posts(const storage::Storage& store, const std::string& key) {
  for (const auto& c : storage::list_collections(store)) {
    if (c.id != key && !text::ascii_iequal(c.name, key)) continue;
    auto posts = distinct_posts(storage::collection_posts(store, c.id, kQueryLimit));
    if (posts.empty()) return fail("The collection \"{}\" has no posts with text yet.", c.name);
    return SourcePosts{Source{"pattern", c.id, c.name, ""}, std::move(posts)};
  }
  return fail("There is no collection called {}.", text::quoted(key));
}

Result<SourcePosts> taste_posts(const storage::Storage& store, const std::string& key) {
  const std::string platform = platform_of(key);
  const bool li = platform == "linkedin";
  auto posts = storage::x_posts(store, "bookmarks", platform, kQueryLimit);
  append(posts, storage::x_posts(store, "likes", platform, kQueryLimit));
  posts = distinct_posts(std::move(posts));
  if (posts.empty())
    return fail(li ? "No saved posts or posts you reacted to have been read from LinkedIn yet. Open My items \u203a "
                     "Saved posts, or your activity's Reactions, and scroll, then try again."
                   : "No bookmarked or liked posts have been read from X yet. Open your bookmarks or likes on X and "
                     "scroll, then try again.");
  const std::string label = li ? "what you save and react to on LinkedIn" : "what you bookmark and like on X";
  return SourcePosts{Source{"taste", li ? "linkedin" : "", label, platform}, std::move(posts)};
}

Result<SourcePosts> style_posts(const storage::Storage& store, const std::string& key) {
  const std::string handle = key.empty() ? "" : storage::linkedin_posts_by_author(store, key);
  if (text::trim(handle).empty()) return fail("A style skill needs the author's handle, name or profile link.");
  const bool li = handle.find('/') != std::string::npos;
  auto posts = distinct_posts(storage::posts_by_handle(store, handle, kQueryLimit));
  if (posts.empty()) {
    if (li)
      return fail("No posts by {} have been read yet. Open their LinkedIn profile, then their posts, and scroll, "
                  "then try again.",
                  handle);
    return fail("No posts by @{} have been read yet. Open their profile on X and scroll, then try again.", handle);
  }
  const auto& first = posts.front();
  const std::string label = li ? text::trim(text::trim(first.author) + " on LinkedIn") : "@" + first.handle;
  return SourcePosts{Source{"style", first.handle, label, li ? "linkedin" : "x"}, std::move(posts)};
}

Result<SourcePosts> voice_posts(const storage::Storage& store, const std::string& key) {
  const std::string platform = platform_of(key);
  const bool li = platform == "linkedin";
  auto posts = distinct_posts(storage::x_posts(store, "mine", platform, kQueryLimit));
  if (posts.empty())
    return fail(li ? "None of your own posts have been read from LinkedIn yet, so there is no voice to learn. Open "
                     "your profile, then Activity \u203a Posts, and scroll through them, then try again."
                   : "None of your own posts have been read from X yet, so there is no voice to learn. Open your "
                     "profile on X and scroll through your posts, then try again.");
  return SourcePosts{Source{"voice", li ? "linkedin" : "", li ? "your own posts on LinkedIn" : "your own posts on X",
                            platform},
                     std::move(posts)};
}

}  // namespace

std::vector<social::StoredPost> distinct_posts(std::vector<social::StoredPost> posts) {
  std::vector<social::StoredPost> out;
  std::set<std::string> ids, texts;
  for (auto& p : posts) {
    if (text::trim(p.text).empty()) continue;
    if (!ids.insert(p.id).second) continue;
    if (!texts.insert(normalized_text(p.text)).second) continue;
    out.push_back(std::move(p));
  }
  return out;
}

Result<SourcePosts> source_posts(const storage::Storage& store, std::string_view kind, std::string_view key) {
  const std::string k = text::trim(key);
  Result<SourcePosts> found = fail("");
  if (kind == "pattern") found = pattern_posts(store, k);
  else if (kind == "taste") found = taste_posts(store, k);
  else if (kind == "style") found = style_posts(store, k);
  else if (kind == "voice") found = voice_posts(store, k);
  else return fail("Unknown kind of skill {}; the kinds are taste, pattern, style, voice.", text::quoted(kind));
  if (!found) return found;
  if (found->posts.size() < kMinPosts)
    return fail("Only {} post(s) with text in {}; a skill needs at least {} to find a pattern.", found->posts.size(),
                found->source.label, kMinPosts);
  return found;
}

}  // namespace skills
