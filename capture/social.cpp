#include "capture/social.h"

#include "capture/capture.h"
#include "capture/tree.h"
#include "core/clock.h"
#include "core/hash.h"
#include "core/log.h"
#include "storage/social/social.h"

namespace capture {

namespace {

void hash_count(vhash::SipHasher13& h, const std::optional<int64_t>& v) {
  h.write_u8(v ? 1 : 0);
  if (v) h.write_i64(*v);
}

size_t count_of(std::string_view s, std::string_view needle) {
  size_t n = 0;
  for (size_t p = s.find(needle); p != std::string_view::npos; p = s.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace

social::AxNode read_post_tree(ax::Accessibility& ax, const ax::Element& element, int& budget) {
  social::AxNode n;
  if (budget <= 0) return n;
  --budget;
  n.role = ax.string_attr(element, "AXRole").value_or("");
  if (n.role == "AXLink") n.url = ax.string_attr(element, "AXURL").value_or("");
  n.subrole = ax.string_attr(element, "AXSubrole").value_or("");
  n.description = ax.string_attr(element, "AXDescription").value_or("");
  n.title = ax.string_attr(element, "AXTitle").value_or("");
  if (n.role == "AXStaticText") n.value = ax.string_attr(element, "AXValue").value_or("");
  if (auto kids = ax.children(element))
    for (const auto& k : *kids) {
      if (budget <= 0) break;
      n.children.push_back(read_post_tree(ax, k, budget));
    }
  return n;
}

std::optional<std::string> linkedin_owner_from_link(std::string_view description, std::string_view address) {
  if (count_of(description, ", ") < 2) return std::nullopt;
  auto handle = linkedin::handle_from_url(address);
  if (!handle || !handle->starts_with("in/")) return std::nullopt;
  return handle;
}

std::vector<social::XPost> unseen_posts(SeenPosts& seen, const std::vector<social::XPost>& posts, int64_t now) {
  if (seen.size() > 5000) seen.clear();
  std::vector<social::XPost> out;
  for (const auto& p : posts) {
    vhash::SipHasher13 h;
    h.write_str(p.text);
    h.write_u8(p.truncated ? 1 : 0);
    for (const auto* c : {&p.replies, &p.reposts, &p.likes, &p.bookmarks, &p.views}) hash_count(h, *c);
    const uint64_t fp = h.finish();
    auto it = seen.find(p.id);
    if (it != seen.end() && it->second.first == fp && now - it->second.second <= 59999) continue;
    seen[p.id] = {fp, now};
    out.push_back(p);
  }
  return out;
}

size_t read_social_posts(ax::Accessibility& ax, const storage::Storage& db, const ax::Element& window,
                         std::string_view address, bool linkedin, SeenPosts& seen) {
  const auto& clock = vclock::get();
  const int64_t start = clock.mono_ns();
  const int64_t now = clock.now_ms();
  std::vector<social::XPost> posts;
  std::optional<std::string> owner;
  std::vector<ax::Element> stack;
  auto areas = find_web_areas(ax, window);
  for (auto it = areas.rbegin(); it != areas.rend(); ++it) stack.push_back(*it);
  int visited = 0;
  while (!stack.empty() && visited < kPostWalkElements) {
    // The walk blocks on the page's app: it gets a time budget too.
    if (visited % 64 == 0 && clock.mono_ns() - start > kPostWalkNs) break;
    ax::Element e = std::move(stack.back());
    stack.pop_back();
    ++visited;
    const auto role = ax.string_attr(e, "AXRole").value_or("");
    const auto subrole = ax.string_attr(e, "AXSubrole").value_or("");
    bool post = role == "AXArticle" || subrole.find("Article") != std::string::npos;
    auto kids = ax.children(e);
    // The same test as the LinkedIn reader's: the heading's title or one
    // of its children's values.
    if (!post && linkedin && role == "AXGroup" && kids && !kids->empty() &&
        ax.string_attr(kids->front(), "AXRole") == "AXHeading") {
      if (ax.string_attr(kids->front(), "AXTitle").value_or("").starts_with("Feed post")) post = true;
      if (auto inner = ax.children(kids->front()); inner && !post)
        for (const auto& c : *inner)
          if (ax.string_attr(c, "AXRole") == "AXStaticText" &&
              ax.string_attr(c, "AXValue").value_or("").starts_with("Feed post"))
            post = true;
    }
    if (post) {
      int budget = 800;
      auto tree = read_post_tree(ax, e, budget);
      if (linkedin) {
        auto found = linkedin::posts_in(tree);
        std::move(found.begin(), found.end(), std::back_inserter(posts));
      } else if (auto parsed = social::read_post(tree)) {
        posts.push_back(std::move(*parsed));
      }
      continue;
    }
    if (!owner && role == "AXLink") {
      auto desc = ax.string_attr(e, "AXDescription").value_or("");
      auto url = ax.string_attr(e, "AXURL").value_or("");
      if (linkedin) {
        owner = linkedin_owner_from_link(desc, url);
      } else if (desc == "Profile") {
        owner = social::handle_from_url(url);
      }
    }
    if (kids)
      for (auto it = kids->rbegin(); it != kids->rend(); ++it) stack.push_back(*it);
  }
  auto fresh = unseen_posts(seen, posts, now);
  if (!fresh.empty() || owner) {
    (void)storage::record_social_posts(db, fresh, address, owner, now);
  }
  return fresh.size();
}

}  // namespace capture
