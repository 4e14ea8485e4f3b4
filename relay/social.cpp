// The X post reader: one post element's snapshot into one post record.
#include "relay/social.h"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/site_paths.h"
#include "core/text.h"

namespace social {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

std::string strip_trailing(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return std::string(s);
}

std::string remove_all(std::string s, std::string_view needle) {
  for (size_t p; (p = s.find(needle)) != std::string::npos;) s.erase(p, needle.size());
  return s;
}

// Sets the engagement counts a label states; whether any part was read.
bool parse_counts(XPost& post, std::string_view label) {
  bool any = false;
  size_t from = 0;
  while (from <= label.size()) {
    size_t comma = label.find(',', from);
    std::string_view part = label.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    from = comma == std::string_view::npos ? label.size() + 1 : comma + 1;
    auto words = text::split_white(part);
    if (words.size() < 2) continue;
    auto n = count_number(words[0], true);
    if (!n) continue;
    std::string unit = strip_trailing(text::to_lower(words[1]), 's');
    std::optional<int64_t>* slot = nullptr;
    if (unit == "like") slot = &post.likes;
    else if (unit == "view") slot = &post.views;
    else if (unit == "reply" || unit == "replie") slot = &post.replies;
    else if (unit == "repost") slot = &post.reposts;
    else if (unit == "bookmark") slot = &post.bookmarks;
    if (!slot) continue;
    *slot = *n;
    any = true;
  }
  return any;
}

void read_quoted(ReadState& s, const AxNode& node) {
  auto texts = collect_texts(node);
  size_t at = texts.size();
  for (size_t i = 0; i < texts.size(); ++i)
    if (text::trim(texts[i]).starts_with('@')) {
      at = i;
      break;
    }
  if (at == texts.size()) return;
  std::string handle = text::trim(texts[at]);
  handle.erase(0, handle.find_first_not_of('@'));
  std::string joined;
  for (size_t i = at + 1; i < texts.size(); ++i) {
    const std::string t = text::trim(texts[i]);
    if (is_time_label(texts[i]) || t == "Quote" || t == "\xC2\xB7") continue;
    joined += texts[i];
  }
  joined = text::trim(joined);
  // A later quoted element replaces all an earlier one recorded.
  s.post.quoted_handle = std::move(handle);
  s.post.quoted_text = joined.empty() ? std::nullopt : std::optional<std::string>(std::move(joined));
}

void read_picture(ReadState& s, const AxNode& node) {
  const std::string l = text::trim(node.label());
  if (s.phase == Phase::Body && !l.empty() && text::char_count(l) < 5) {
    bool word = false;
    for (size_t i = 0; i < l.size();)
      if (text::is_alnum(text::decode_next(l, i))) word = true;
    if (!word) {
      push_text(s, l, false);  // an emoji drawn as a picture
      return;
    }
  }
  if (s.phase != Phase::Body || l.empty()) return;
  if (l == "Verified account" || contains(l, "profile picture")) return;
  auto& media = s.post.media;
  if (l == "Image") {
    if (std::find(media.begin(), media.end(), "image") == media.end()) media.push_back("image");
  } else if (l == "Embedded video") {
    media.push_back("video");
  } else {
    media.push_back("image: " + text::first_chars(l, 160));
  }
}

void add_video_length(ReadState& s, int64_t seconds) {
  auto& media = s.post.media;
  for (auto it = media.rbegin(); it != media.rend(); ++it)
    if (*it == "video") {
      *it = fmt::format("video {}s", seconds);
      return;
    }
  media.push_back(fmt::format("video {}s", seconds));
}

void descend(ReadState& s, const AxNode& node) {
  for (const auto& c : node.children) {
    if (s.phase == Phase::Done) return;
    scan_node(s, c);
  }
}

// Whether the link was taken; an untaken one is descended into.
bool read_link(ReadState& s, const AxNode& node) {
  const std::string& label = node.label();
  const std::string& u = node.url;
  if (label.size() >= 9 && label.ends_with(" reposted")) {
    s.post.reposted_by = text::trim(std::string_view(label).substr(0, label.find(" reposted")));
    return true;
  }
  if (auto status = parse_status_url(u)) {
    if (s.post.id.empty() && is_time_label(label)) {
      s.post.id = status->second;
      s.post.url = fmt::format("https://{}/{}/status/{}", capture::kXHost, status->first, status->second);
      s.post.time_text = text::trim(label);
      if (s.post.handle.empty()) s.post.handle = status->first;
      s.phase = Phase::Body;
    }
    return true;
  }
  if (contains(u, "/photo/")) {
    s.post.media.push_back("image");
    return true;
  }
  if (contains(u, "/video/")) {
    s.post.media.push_back("video");
    return true;
  }
  if (contains(u, "/analytics")) return true;
  if (s.phase == Phase::Header)
    if (auto h = handle_from_url(u)) {
      if (label.empty()) return true;
      if (label.starts_with('@')) {
        s.post.handle = *h;
        return true;
      }
      if (s.post.author.empty() && !contains(label, "profile picture")) {
        s.post.verified = contains(label, "Verified account");
        s.post.author = text::trim(remove_all(label, "Verified account"));
      }
      return true;
    }
  if (s.phase == Phase::Body) {
    if (is_inline_link(label)) {
      push_text(s, text::trim(label), false);
      return true;
    }
    if (!label.empty() && !s.post.card) s.post.card = text::first_chars(label, 300);
    return true;
  }
  return false;
}

}  // namespace

std::optional<int64_t> count_number(std::string_view word, bool billions) {
  double mult = 1;
  if (!word.empty()) {
    switch (word.back()) {
      case 'K': case 'k': mult = 1e3; break;
      case 'M': case 'm': mult = 1e6; break;
      case 'B': case 'b': mult = billions ? 1e9 : 1; break;
      default: break;
    }
    if (mult != 1) word.remove_suffix(1);
  }
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  // Digits, a point and an exponent only: no "inf", "nan" or hex forms.
  if (word.empty() || word.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), d, std::chars_format::general);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  const double v = std::trunc(d * mult);
  // A count beyond 64 bits (a page's "9e30K") is unreadable, not a number.
  if (!std::isfinite(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(v);
}

bool is_u32(std::string_view word) {
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  if (word.empty() || word.find_first_not_of("0123456789") != std::string_view::npos) return false;
  while (word.size() > 1 && word[0] == '0') word.remove_prefix(1);
  if (word.size() > 10) return false;
  uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v <= UINT32_MAX;
}

void collapse_blank_lines(std::string& t) {
  for (size_t p; (p = t.find("\n\n\n")) != std::string::npos;) t.erase(p, 1);
}

bool starts_white(std::string_view t) {
  size_t i = 0;
  return !t.empty() && text::is_white_space(text::decode_next(t, i));
}

bool ends_white(std::string_view t) {
  if (t.empty()) return false;
  size_t at = t.size() - 1;
  // Back to the first byte of the last character.
  while (at > 0 && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80 && t.size() - at < 4) --at;
  size_t i = at;
  return text::is_white_space(text::decode_next(t, i)) && i == t.size();
}

std::optional<XPost> read_post(const AxNode& node) {
  ReadState s;
  for (const auto& c : node.children) {
    if (s.phase == Phase::Done) break;
    scan_node(s, c);
  }
  if (s.advertisement || s.post.id.empty() || s.post.handle.empty()) return std::nullopt;
  std::string t;
  for (const auto& p : s.pieces) t += p;
  constexpr std::string_view kReplying = "Replying to ";
  if (t.starts_with(kReplying)) {
    std::string_view rest = std::string_view(t).substr(kReplying.size());
    // The first word: past any leading white space, up to the next.
    size_t start = rest.size(), end = rest.size();
    for (size_t i = 0; i < rest.size();) {
      const size_t at = i;
      const bool white = text::is_white_space(text::decode_next(rest, i));
      if (start == rest.size()) {
        if (!white) start = at;
      } else if (white) {
        end = at;
        break;
      }
    }
    std::string_view word = rest.substr(start, end - start);
    if (word.starts_with('@')) {
      s.post.replying_to = std::string(word);
      t = std::string(rest.substr(end));
    }
  }
  collapse_blank_lines(t);
  s.post.text = text::trim(t);
  return std::move(s.post);
}

void scan_node(ReadState& s, const AxNode& node) {
  const std::string& label = node.label();
  if (text::trim(node.value) == "Ad" || text::trim(label) == "Ad") s.advertisement = true;
  if (node.subrole == "AXApplicationGroup" ||
      (node.role == "AXGroup" && (contains(label, " views") || contains(label, " likes") || contains(label, " replies")) &&
       !label.starts_with("Quote "))) {
    if (parse_counts(s.post, label)) {
      s.phase = Phase::Done;
      return;
    }
  }
  if (node.role == "AXArticle" || contains(node.subrole, "Article") ||
      (node.role == "AXGroup" && label.starts_with("Quote "))) {
    read_quoted(s, node);
    return;
  }
  if (node.role == "AXGroup" && label == "Embedded video") {
    const AxNode* timed = find_node(node, [](const AxNode& n) { return video_seconds(n.label()).has_value(); });
    if (timed) s.post.media.push_back(fmt::format("video {}s", *video_seconds(timed->label())));
    else s.post.media.push_back("video");
    return;
  }
  if (node.role == "AXImage") {
    read_picture(s, node);
    return;
  }
  if (node.role == "AXButton" || node.role == "AXMenuButton" || node.role == "AXPopUpButton") {
    if (label == "Show more") s.post.truncated = true;
    else if (auto n = video_seconds(label)) add_video_length(s, *n);
    return;
  }
  if (node.role == "AXStaticText") {
    if (s.phase == Phase::Body && !node.value.empty()) push_text(s, node.value, true);
    return;
  }
  if (node.role == "AXLink" && read_link(s, node)) return;
  descend(s, node);
}

void push_text(ReadState& s, std::string_view piece, bool from_static) {
  if (from_static && s.last_static && !s.pieces.empty() && !ends_white(s.pieces.back()) && !starts_white(piece))
    s.pieces.emplace_back("\n");
  s.pieces.emplace_back(piece);
  s.last_static = from_static;
}

bool is_time_label(std::string_view raw) {
  const std::string t = text::to_lower(text::trim(raw));
  if (t.ends_with(" ago")) return true;
  auto words = text::split_white(t);
  if (words.size() < 2 || words[0].size() < 3) return false;
  bool month = false;
  for (auto m : kMonths)
    if (words[0].starts_with(m)) month = true;
  if (!month) return false;
  return is_u32(strip_trailing(words[1], ','));
}

std::optional<int64_t> video_seconds(std::string_view raw) {
  const std::string t = text::to_lower(raw);
  if (!contains(t, "long")) return std::nullopt;
  std::vector<std::string> words;
  for (const auto& w : text::split_white(t)) {
    size_t from = 0;
    while (from <= w.size()) {
      size_t dot = w.find('.', from);
      std::string part = w.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
      if (!part.empty()) words.push_back(std::move(part));
      if (dot == std::string::npos) break;
      from = dot + 1;
    }
  }
  int64_t sum = 0;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    auto a = text::parse_i64(words[i]);
    if (!a) continue;
    const std::string unit = strip_trailing(words[i + 1], 's');
    int64_t scale = unit == "hour" ? 3600 : unit == "minute" ? 60 : unit == "second" ? 1 : 0;
    if (scale == 0) continue;
    int64_t add = 0, next = 0;
    // A pair whose product or sum would overflow adds nothing.
    if (__builtin_mul_overflow(*a, scale, &add) || __builtin_add_overflow(sum, add, &next)) continue;
    sum = next;
  }
  if (sum > 0) return sum;
  return std::nullopt;
}

bool is_inline_link(std::string_view label) {
  const std::string t = text::trim(label);
  if (t.empty()) return false;
  if (t[0] == '#' || t[0] == '$' || t[0] == '@') return true;
  return !contains(t, " ") && contains(t, ".") && t.size() < 80;
}

std::optional<std::string> handle_from_url(std::string_view address) {
  auto path = capture::is_x_site(address);
  if (!path) return std::nullopt;
  std::string_view p = *path;
  while (p.starts_with('/')) p.remove_prefix(1);
  if (p.empty() || contains(p, "/")) return std::nullopt;
  if (is_reserved_x_segment(p)) return std::nullopt;
  return std::string(p);
}

std::vector<std::string> collect_texts(const AxNode& node) {
  std::vector<std::string> out;
  std::function<void(const AxNode&)> walk = [&](const AxNode& n) {
    if (n.role == "AXStaticText" && !text::trim(n.value).empty()) out.push_back(n.value);
    for (const auto& c : n.children) walk(c);
  };
  walk(node);
  return out;
}

const AxNode* find_node(const AxNode& node, const std::function<bool(const AxNode&)>& pred) {
  if (pred(node)) return &node;
  for (const auto& c : node.children)
    if (const AxNode* hit = find_node(c, pred)) return hit;
  return nullptr;
}

}  // namespace social
