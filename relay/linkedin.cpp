// The LinkedIn feed reader: the posts of one feed element's snapshot.
#include "relay/linkedin.h"

#include <array>

#include <fmt/format.h>

#include "core/hash.h"
#include "core/site_paths.h"
#include "core/text.h"

namespace linkedin {

namespace {

using social::AxNode;

constexpr std::array<std::string_view, 10> kActivity = {
    "likes this",    "loves this",          "celebrates this",        "supports this",
    "finds this insightful", "finds this funny", "is curious about this", "commented on this",
    "reposted this", "follows"};

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

std::optional<std::string_view> activity_phrase(std::string_view t) {
  for (auto p : kActivity)
    if (t.ends_with(p)) return p;
  return std::nullopt;
}

// The time line's text: without trailing "•", trimmed.
std::string time_line_text(std::string_view t) {
  while (t.ends_with("\xE2\x80\xA2")) t.remove_suffix(3);
  return text::trim(t);
}

// "3d", "12h", "5mo", "1yr" or "Mar 4, 2024", as time_line_text gives it.
bool is_time_line(const std::string& s) {
  if (s.size() < 6) {
    const size_t digits = s.find_first_not_of("0123456789");
    if (digits != 0 && digits != std::string::npos) {
      std::string_view unit = std::string_view(s).substr(digits);
      for (std::string_view u : {"s", "m", "h", "d", "w", "mo", "yr"})
        if (unit == u) return true;
    }
  }
  if (s.size() < 3) return false;
  bool month = false;
  for (auto m : kMonths)
    if (s.starts_with(m)) month = true;
  if (!month) return false;
  auto words = text::split_white(s);
  if (words.size() < 2) return false;
  std::string_view second = words[1];
  while (second.ends_with(',')) second.remove_suffix(1);
  return social::is_u32(second);
}

// Reactions, comments and reposts from a button or link label; whether one
// was set.
bool read_count(FeedState& s, std::string_view l) {
  auto words = text::split_white(l);
  if (words.size() < 2) return false;
  std::string number = text::replace_all(words[0], ",", "");
  auto n = social::count_number(number, false);
  if (!n) return false;
  std::string unit = text::to_lower(words[1]);
  while (unit.ends_with('s')) unit.pop_back();
  if (unit == "repost") s.post.reposts = *n;
  else if (unit == "comment") s.post.replies = *n;
  else if (unit == "reaction") s.post.likes = *n;
  else return false;
  return true;
}

void read_media(FeedState& s, std::string_view l) {
  const std::string m = text::to_lower(l);
  auto& media = s.post.media;
  if (contains(m, "play video") || m == "video player") {
    for (const auto& e : media)
      if (e.starts_with("video")) return;
    media.push_back("video");
    return;
  }
  if (m == "view image" || m.starts_with("activate to view larger image")) {
    std::string rest;
    size_t from = std::string_view(l).find(", ");
    if (from != std::string_view::npos) rest = std::string(l.substr(from + 2));
    std::string_view r = rest;
    while (r.starts_with("View image")) r.remove_prefix(10);
    r = text::trim_ends(r, [](int32_t c) { return c == ',' || text::is_white_space(c); });
    media.push_back(r.empty() ? std::string("image") : "image: " + std::string(r));
  }
}

void visit_children(FeedState& s, const AxNode& node) {
  for (const auto& c : node.children) read_feed(s, c);
}

bool any_text(const FeedState& s) {
  for (const auto& p : s.pieces)
    if (!text::trim(p).empty()) return true;
  return false;
}

std::optional<social::XPost> assemble(FeedState& s) {
  std::string t;
  for (const auto& p : s.pieces) t += p;
  t = text::replace_all(std::move(t), " \n", "\n");
  social::collapse_blank_lines(t);
  t = text::trim(t);
  if (s.author.empty() || (t.empty() && s.post.media.empty())) return std::nullopt;
  social::XPost& p = s.post;
  p.platform = "linkedin";
  p.text = std::move(t);
  p.author = s.author;
  if (p.handle.empty()) p.handle = "name/" + text::replace_all(text::to_lower(s.author), " ", "-");
  std::string digest;
  for (const auto& w : text::split_white(p.text)) {
    if (!digest.empty()) digest += ' ';
    digest += w;
  }
  digest = text::first_chars(text::to_lower(digest), 160);
  std::string key = text::to_lower(p.handle);
  key += '\0';
  key += digest;
  p.id = vhash::hex16(vhash::fnv1a64(key));
  if (p.url.empty()) {
    if (p.handle.starts_with("company/")) p.url = fmt::format("https://{}/{}/posts/", capture::kLinkedinWebHost, p.handle);
    else if (p.handle.starts_with("in/"))
      p.url = fmt::format("https://{}/{}/recent-activity/all/", capture::kLinkedinWebHost, p.handle);
  }
  return std::move(p);
}

}  // namespace

std::vector<social::XPost> posts_in(const AxNode& node) {
  std::vector<social::XPost> out;
  for (const AxNode* inner : collect_feed_posts(node)) {
    auto posts = posts_in(*inner);
    std::move(posts.begin(), posts.end(), std::back_inserter(out));
  }
  const Header h = scan_header(node);
  if (h.promoted) return out;
  FeedState s;
  s.author = h.author;
  s.activity_header = h.activity;
  visit_children(s, node);
  if (auto p = assemble(s)) out.push_back(std::move(*p));
  return out;
}

std::vector<const AxNode*> collect_feed_posts(const AxNode& node) {
  std::vector<const AxNode*> out;
  std::function<void(const AxNode&)> walk = [&](const AxNode& n) {
    for (const auto& c : n.children) {
      if (is_feed_post(c)) out.push_back(&c);
      else walk(c);
    }
  };
  walk(node);
  return out;
}

bool is_feed_post(const AxNode& node) {
  if (node.role == "AXArticle" || contains(node.subrole, "Article")) return true;
  if (node.role != "AXGroup" || node.children.empty()) return false;
  const AxNode& heading = node.children.front();
  if (heading.role != "AXHeading") return false;
  if (heading.title.starts_with("Feed post")) return true;
  for (const auto& c : heading.children)
    if (c.value.starts_with("Feed post")) return true;
  return false;
}

Header scan_header(const AxNode& node) {
  Header h;
  std::function<void(const AxNode&)> walk = [&](const AxNode& n) {
    const std::string desc = text::trim(n.description);
    const std::string value = text::trim(n.value);
    if (h.author.empty())
      for (std::string_view prefix : {"Hide post by ", "Open control menu for post by "})
        if (desc.starts_with(prefix)) {
          h.author = text::trim(std::string_view(desc).substr(prefix.size()));
          break;
        }
    if (value == "Promoted" || desc == "Promoted") h.promoted = true;
    if (activity_phrase(value)) h.activity = true;
    for (const auto& c : n.children)
      if (!is_feed_post(c)) walk(c);
  };
  walk(node);
  return h;
}

void read_feed(FeedState& s, const AxNode& node) {
  if (s.done || is_feed_post(node)) return;
  const std::string l = text::trim(node.label());
  if ((node.role == "AXButton" || node.role == "AXLink") && read_count(s, l)) {
    s.in_body = false;
    return;
  }
  if (l.starts_with("Reaction button state") || l == "Open reactions menu" || l == "React Like") {
    s.done = true;
    return;
  }
  if (node.role == "AXLink") {
    if (!on_link(s, node, l)) visit_children(s, node);
  } else if (node.role == "AXImage" || node.role == "AXButton") {
    read_media(s, l);
  } else if (node.role == "AXStaticText") {
    on_text(s, node.value);
  } else {
    visit_children(s, node);
  }
}

void on_text(FeedState& s, std::string_view value) {
  const std::string t = text::trim(value);
  if (s.in_body) {
    if (t == "\xE2\x80\xA6more" || t == "...more" || t == "see more") {
      s.post.truncated = true;
      return;
    }
    if (value.empty()) return;
    if (s.last_static && !t.empty() && !s.pieces.empty() && !social::ends_white(s.pieces.back()) &&
        !social::starts_white(value))
      s.pieces.emplace_back("\n");
    s.pieces.emplace_back(value);
    s.last_static = !t.empty();
    return;
  }
  if (std::string line = time_line_text(t); is_time_line(line)) {
    s.post.time_text = std::move(line);
    s.in_body = true;
    return;
  }
  if (auto phrase = activity_phrase(t)) {
    if (*phrase == "reposted this")
      s.post.reposted_by = s.actor.empty() ? std::nullopt : std::optional<std::string>(s.actor);
    return;
  }
  if (text::ascii_iequal(t, s.author)) {
    s.author_line_seen = true;
    return;
  }
  if (s.author_line_seen && !s.post.headline && text::char_count(t) >= 4) {
    if (t.starts_with("\xE2\x80\xA2") || (t.size() >= 9 && t.ends_with("followers")) || t == "Visit website" ||
        t.starts_with("Feed post"))
      return;
    s.post.headline = text::first_chars(t, 160);
  }
}

bool on_link(FeedState& s, const AxNode& link, std::string_view label) {
  const std::string& u = link.url;
  const std::string l = text::trim(label);
  if (contains(u, "urn:li:activity") || contains(u, "/feed/update/")) s.post.url = u;
  auto key = handle_from_url(u);
  if (!s.in_body) {
    if (!key) return true;
    const std::string name = profile_name(l);
    if (!name.empty()) s.actor = name;
    if (!s.author.empty()) {
      if (text::ascii_iequal(name, s.author)) {
        s.post.handle = *key;
        if (contains(l, "Verified")) s.post.verified = true;
        s.author_line_seen = true;
      }
      return true;
    }
    if (!s.activity_header && !name.empty() && s.post.handle.empty()) {
      s.author = name;
      s.post.handle = *key;
      s.author_line_seen = true;
    }
    return true;
  }
  if (!any_text(s)) {
    // The author's name repeated at the top of the body.
    if (key && *key == s.post.handle) return true;
    if (!s.author.empty() && l.starts_with(s.author)) return true;
  }
  if (contains(l, "see more") || l == "\xE2\x80\xA6more") {
    s.post.truncated = true;
    return true;
  }
  if (l.empty()) return false;
  std::string add;
  if (l.size() >= 14 && l.starts_with("View company: ")) add = l.substr(14);
  else if (l.starts_with("View ") && contains(l, "profile")) add = profile_name(l);
  else if (l.starts_with("hashtag ")) add = l.substr(8);
  else add = l;
  if (s.last_static && !s.pieces.empty() && !social::ends_white(s.pieces.back())) s.pieces.emplace_back(" ");
  s.pieces.push_back(std::move(add));
  s.last_static = false;
  return true;
}

std::string profile_name(std::string_view label) {
  std::string t = text::trim(label);
  if (t.starts_with("View: ")) t.erase(0, 6);
  if (t.starts_with("View ")) t.erase(0, 5);
  for (std::string_view marker : {"\xE2\x80\x99s profile", "'s profile", ", graphic.", " graphic.", " Premium Profile",
                                  " Verified Profile", " Verified profile", " 1st", " 2nd", " 3rd+", " followers"})
    if (size_t p = t.find(marker); p != std::string::npos) t.erase(p);
  // A follower count left at the end.
  size_t keep = t.find_last_not_of("0123456789 ,");
  if (keep != std::string::npos) t.erase(keep + 1);
  return text::trim(t);
}

}  // namespace linkedin
