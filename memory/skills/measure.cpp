// What code counts in a skill's posts, so the model never has to estimate a
// number: each post's features, the spreads, the engagement and its top
// quarter, the posting hours, and the lines that show them.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include "core/regex.h"
#include "core/text.h"
#include "memory/skills/inner.h"
#include "memory/skills/skills.h"

namespace skills {
namespace {

constexpr int64_t kMinViews = 500;
constexpr size_t kMinRated = 12;
constexpr size_t kMinTimed = 10;

const rx::Regex& mention_pattern() {
  static const rx::Regex r = rx::Regex::must(R"((?:^|[^\w@])@[A-Za-z0-9_]{1,15})");
  return r;
}
const rx::Regex& hashtag_pattern() {
  static const rx::Regex r = rx::Regex::must(R"((?:^|[^\w&#])#\w*[^\W\d_]\w*)");
  return r;
}

bool is_emoji(int32_t c) {
  return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B05 && c <= 0x2B07) ||
         c == 0x2B1B || c == 0x2B1C || c == 0x2B50 || c == 0x2B55 || c == 0x3030 || c == 0x303D ||
         c == 0x231A || c == 0x231B || c == 0x203C || c == 0x2049 || c == 0x2934 || c == 0x2935 ||
         (c >= 0x23E9 && c <= 0x23F3) || (c >= 0x23F8 && c <= 0x23FA);
}

// "video 45s" -> 45; a bare "video", "video 1m20s" or an out-of-range
// number gives nothing.
std::optional<int64_t> seconds_of(std::string_view media) {
  if (media.size() < 6 || !media.starts_with("video ")) return std::nullopt;
  std::string rest = text::trim(media.substr(6));
  while (!rest.empty() && rest.back() == 's') rest.pop_back();
  std::string_view digits = rest;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Accumulate towards the sign so INT64_MIN still reads.
    if (negative) {
      if (v < (INT64_MIN + d) / 10) return std::nullopt;
      v = v * 10 - d;
    } else {
      if (v > (INT64_MAX - d) / 10) return std::nullopt;
      v = v * 10 + d;
    }
  }
  return v;
}

int64_t pct(size_t count, size_t n) {
  if (n == 0) return 0;
  return static_cast<int64_t>((count * 100 + n / 2) / n);
}

template <class Test>
int64_t pct_of(const std::vector<const PostFeatures*>& group, Test test) {
  size_t count = 0;
  for (const auto* f : group)
    if (test(*f)) ++count;
  return pct(count, group.size());
}

// Two decimals, halves away from zero, as the skill statistics are written.
double two_decimals(double v) { return std::round(v * 100.0) / 100.0; }

int64_t median_of(const std::vector<const PostFeatures*>& group, size_t PostFeatures::*field) {
  std::vector<int64_t> values;
  for (const auto* f : group) values.push_back(static_cast<int64_t>(f->*field));
  return spread(std::move(values)).median;
}


}  // namespace

PostFeatures post_features(const social::StoredPost& post) {
  PostFeatures f;
  const std::string body = text::trim(post.text);
  f.chars = text::char_count(body);
  size_t lines = 0;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    if (!text::trim(std::string_view(body).substr(start, end - start)).empty()) ++lines;
    start = end + 1;
  }
  f.lines = std::max<size_t>(lines, 1);
  f.line_break = body.find('\n') != std::string::npos;
  f.question = body.find('?') != std::string::npos;
  for (size_t i = 0; i < body.size() && !f.emoji;)
    if (is_emoji(text::decode_next(body, i))) f.emoji = true;
  f.link_card = post.card && !text::trim(*post.card).empty();
  f.mention = mention_pattern().search(body);
  f.hashtag = hashtag_pattern().search(body);
  f.quote = post.quoted_handle && !post.quoted_handle->empty();
  bool video = false, image = false;
  for (const auto& m : post.media) {
    if (m.size() >= 5 && m.starts_with("video")) video = true;
    if (m.size() >= 5 && m.starts_with("image")) image = true;
  }
  f.media = video ? Media::video : image ? Media::image : Media::none;
  for (const auto& m : post.media)
    if (auto s = seconds_of(m)) {
      f.video_seconds = s;
      break;
    }
  return f;
}

const std::vector<Feature>& feature_table() {
  static const std::vector<Feature> table = {
      {"video", [](const PostFeatures& f) { return f.media == Media::video; }},
      {"an image", [](const PostFeatures& f) { return f.media == Media::image; }},
      {"no media", [](const PostFeatures& f) { return f.media == Media::none; }},
      {"line breaks", [](const PostFeatures& f) { return f.line_break; }},
      {"emoji", [](const PostFeatures& f) { return f.emoji; }},
      {"a link card", [](const PostFeatures& f) { return f.link_card; }},
      {"a question mark", [](const PostFeatures& f) { return f.question; }},
      {"@mentions", [](const PostFeatures& f) { return f.mention; }},
      {"#hashtags", [](const PostFeatures& f) { return f.hashtag; }},
      {"quoting another post", [](const PostFeatures& f) { return f.quote; }},
  };
  return table;
}

Spread spread(std::vector<int64_t> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const size_t m = values.size() - 1;
  // Positions go to the nearest whole number, halves up: the median of an
  // even count is the upper of the two middle values.
  const auto at = [&](size_t quarters) { return values[(m * quarters + 2) / 4]; };
  return Spread{at(2), at(1), at(3)};
}

std::optional<double> engagement_rate(const social::StoredPost& post) {
  if (!post.views || *post.views < kMinViews) return std::nullopt;
  const double sum = static_cast<double>(post.likes.value_or(0)) + static_cast<double>(post.reposts.value_or(0)) +
                     static_cast<double>(post.replies.value_or(0));
  return sum * 100.0 / static_cast<double>(*post.views);
}

std::string rate_text(double rate) {
  if (rate >= 10) return fmt::format("{:.0f}%", rate);
  if (rate >= 1) return fmt::format("{:.1f}%", rate);
  return fmt::format("{:.2f}%", rate);
}

std::optional<std::tm> posted_local(const social::StoredPost& post) {
  if (!post.posted_at || post.posted_precision == "day") return std::nullopt;
  return inner::local_time(*post.posted_at);
}

Stats measure(const std::vector<social::StoredPost>& posts) {
  Stats s;
  const size_t n = posts.size();
  std::vector<PostFeatures> features;
  features.reserve(n);
  for (const auto& p : posts) features.push_back(post_features(p));
  std::vector<const PostFeatures*> all;
  for (const auto& f : features) all.push_back(&f);

  s.posts = n;
  std::set<std::string> handles;
  for (const auto& p : posts) handles.insert(text::to_lower(p.handle));
  s.authors = handles.size();
  std::vector<int64_t> chars, lines;
  for (const auto& f : features) {
    chars.push_back(static_cast<int64_t>(f.chars));
    lines.push_back(static_cast<int64_t>(f.lines));
  }
  s.chars = spread(chars);
  s.lines = spread(lines);
  const auto& table = feature_table();
  // The table's order: video, an image, no media, line breaks, emoji, a link
  // card, a question mark, @mentions, #hashtags, quoting another post.
  s.media_video_pct = pct_of(all, table[0].has);
  s.media_image_pct = pct_of(all, table[1].has);
  s.media_none_pct = pct_of(all, table[2].has);
  s.line_breaks_pct = pct_of(all, table[3].has);
  s.emoji_pct = pct_of(all, table[4].has);
  s.link_card_pct = pct_of(all, table[5].has);
  s.question_pct = pct_of(all, table[6].has);
  s.mention_pct = pct_of(all, table[7].has);
  s.hashtag_pct = pct_of(all, table[8].has);
  s.quote_pct = pct_of(all, table[9].has);

  std::vector<int64_t> seconds;
  for (const auto& f : features)
    if (f.video_seconds) seconds.push_back(*f.video_seconds);
  if (!seconds.empty()) s.median_video_seconds = spread(seconds).median;
  else if (s.media_video_pct > 0) s.notes.push_back("Video length is not measured: no video showed its length.");

  struct Rated {
    double rate;
    size_t index;
  };
  std::vector<Rated> rated;
  for (size_t i = 0; i < n; ++i)
    if (auto r = engagement_rate(posts[i])) rated.push_back({*r, i});
  if (rated.size() < kMinRated) {
    s.notes.push_back(fmt::format(
        "Engagement is not measured: only {} post(s) had {}+ views, and at least {} are needed.", rated.size(),
        kMinViews, kMinRated));
  } else {
    const size_t m = rated.size();
    std::vector<double> rates;
    for (const auto& r : rated) rates.push_back(r.rate);
    std::sort(rates.begin(), rates.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    // The rates' positions are brought to whole numbers as the spread's are.
    const auto at = [&](size_t quarters) { return rates[((m - 1) * quarters + 2) / 4]; };
    s.engagement = Engagement{m, two_decimals(at(2)), two_decimals(at(3))};
    std::stable_sort(rated.begin(), rated.end(),
                     [](const Rated& a, const Rated& b) { return std::strong_order(a.rate, b.rate) > 0; });
    const size_t top_n = (m + 3) / 4;
    std::vector<const PostFeatures*> top, rest;
    for (size_t i = 0; i < m; ++i) (i < top_n ? top : rest).push_back(&features[rated[i].index]);
    TopQuarter q{top.size(), rest.size(), {}};
    for (const auto& row : table)
      q.contrasts.push_back({std::string(row.label), fmt::format("{}%", pct_of(top, row.has)),
                             fmt::format("{}%", pct_of(rest, row.has))});
    q.contrasts.push_back({"median length", fmt::format("{} characters", median_of(top, &PostFeatures::chars)),
                           fmt::format("{} characters", median_of(rest, &PostFeatures::chars))});
    q.contrasts.push_back({"median lines", std::to_string(median_of(top, &PostFeatures::lines)),
                           std::to_string(median_of(rest, &PostFeatures::lines))});
    s.top_quarter = std::move(q);
  }

  Timing t;
  t.by_hour.assign(24, 0);
  t.by_weekday.assign(7, 0);
  for (const auto& p : posts)
    if (auto tm = posted_local(p)) {
      ++t.posts;
      ++t.by_hour[static_cast<size_t>(tm->tm_hour)];
      ++t.by_weekday[static_cast<size_t>((tm->tm_wday + 6) % 7)];
    }
  if (t.posts < kMinTimed) {
    s.notes.push_back(fmt::format(
        "Posting time is not measured: only {} post(s) have an exact hour, and at least {} are needed.", t.posts,
        kMinTimed));
  } else {
    size_t best = 0, best_sum = 0;
    for (size_t h = 0; h < 24; ++h) {
      const size_t sum = t.by_hour[h] + t.by_hour[(h + 1) % 24] + t.by_hour[(h + 2) % 24];
      if (sum > best_sum) best = h, best_sum = sum;
    }
    // Narrow the window to its first and last hour with posts.
    size_t first = 0, last = 2;
    while (first < 2 && t.by_hour[(best + first) % 24] == 0) ++first;
    while (last > first && t.by_hour[(best + last) % 24] == 0) --last;
    const size_t start = (best + first) % 24;
    t.peak = fmt::format("{:02}:00\u2013{:02}:00 ({} of {})", start, (start + last - first + 1) % 24, best_sum,
                         t.posts);
    s.timing = std::move(t);
  }
  return s;
}

std::vector<std::string> measured_lines(const Stats& s) {
  std::vector<std::string> out;
  out.push_back(fmt::format("{} posts by {} author(s)", s.posts, s.authors));
  out.push_back(fmt::format("length: median {} characters (middle half {}\u2013{})", s.chars.median, s.chars.p25,
                            s.chars.p75));
  out.push_back(fmt::format("lines per post: median {} (middle half {}\u2013{}); {}% use line breaks",
                            s.lines.median, s.lines.p25, s.lines.p75, s.line_breaks_pct));
  out.push_back(fmt::format("emoji: {}% of posts have at least one", s.emoji_pct));
  out.push_back(fmt::format("a link card in {}% \u00b7 a question mark in {}% \u00b7 @mentions in {}% \u00b7 "
                            "#hashtags in {}%",
                            s.link_card_pct, s.question_pct, s.mention_pct, s.hashtag_pct));
  out.push_back(fmt::format(
      "media: none {}% \u00b7 image {}% \u00b7 video {}%{}", s.media_none_pct, s.media_image_pct, s.media_video_pct,
      s.median_video_seconds ? fmt::format(" (median video {} seconds)", *s.median_video_seconds) : ""));
  out.push_back(fmt::format("quoting another post: {}%", s.quote_pct));
  if (s.engagement)
    out.push_back(fmt::format("engagement rate, (likes + reposts + replies) / views, over the {} posts with {}+ "
                              "views: median {}, 75th percentile {}",
                              s.engagement->posts, kMinViews, rate_text(s.engagement->median_pct),
                              rate_text(s.engagement->p75_pct)));
  if (s.top_quarter) {
    out.push_back(fmt::format("the top quarter by engagement ({} posts) against the rest ({} posts):",
                              s.top_quarter->top, s.top_quarter->rest));
    for (const auto& c : s.top_quarter->contrasts)
      out.push_back(c.top.ends_with('%')
                        ? fmt::format("  - {}: {} of top posts vs {} of the rest", c.feature, c.top, c.rest)
                        : fmt::format("  - {}: {} in top posts vs {} in the rest", c.feature, c.top, c.rest));
  }
  if (s.timing) {
    std::string hours, days;
    for (size_t h = 0; h < 24; ++h)
      if (s.timing->by_hour[h])
        hours += fmt::format("{}{:02}h {}", hours.empty() ? "" : " \u00b7 ", h, s.timing->by_hour[h]);
    for (size_t d = 0; d < 7; ++d)
      if (s.timing->by_weekday[d])
        days += fmt::format("{}{} {}", days.empty() ? "" : " \u00b7 ", inner::kWeekdays[d], s.timing->by_weekday[d]);
    out.push_back(fmt::format("posting time, local, over the {} posts with an exact hour: busiest {}; by hour {}; "
                              "by weekday {}",
                              s.timing->posts, s.timing->peak, hours, days));
  }
  for (const auto& note : s.notes) out.push_back("not measured: " + note);
  return out;
}

std::string stats_line(const social::StoredPost& post) {
  std::vector<std::string> parts;
  const std::pair<const std::optional<int64_t>*, const char*> counts[] = {
      {&post.likes, "likes"}, {&post.reposts, "reposts"}, {&post.replies, "replies"},
      {&post.bookmarks, "bookmarks"}, {&post.views, "views"}};
  for (const auto& [value, word] : counts)
    if (*value) parts.push_back(fmt::format("{} {}", **value, word));
  if (auto r = engagement_rate(post)) parts.push_back("engagement " + rate_text(*r));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " \u00b7 ") + p;
  return out;
}

ordered_json to_json(const Stats& s) {
  auto spread_json = [](const Spread& sp) {
    return ordered_json{{"median", sp.median}, {"p25", sp.p25}, {"p75", sp.p75}};
  };
  ordered_json j;
  j["posts"] = s.posts;
  j["authors"] = s.authors;
  j["chars"] = spread_json(s.chars);
  j["lines"] = spread_json(s.lines);
  j["line_breaks_pct"] = s.line_breaks_pct;
  j["emoji_pct"] = s.emoji_pct;
  j["link_card_pct"] = s.link_card_pct;
  j["question_pct"] = s.question_pct;
  j["mention_pct"] = s.mention_pct;
  j["hashtag_pct"] = s.hashtag_pct;
  j["media_none_pct"] = s.media_none_pct;
  j["media_image_pct"] = s.media_image_pct;
  j["media_video_pct"] = s.media_video_pct;
  j["median_video_seconds"] = s.median_video_seconds ? ordered_json(*s.median_video_seconds) : ordered_json(nullptr);
  j["quote_pct"] = s.quote_pct;
  j["engagement"] = s.engagement ? ordered_json{{"posts", s.engagement->posts},
                                                {"median_pct", s.engagement->median_pct},
                                                {"p75_pct", s.engagement->p75_pct}}
                                 : ordered_json(nullptr);
  if (s.top_quarter) {
    ordered_json contrasts = ordered_json::array();
    for (const auto& c : s.top_quarter->contrasts)
      contrasts.push_back(ordered_json{{"feature", c.feature}, {"top", c.top}, {"rest", c.rest}});
    j["top_quarter"] =
        ordered_json{{"top", s.top_quarter->top}, {"rest", s.top_quarter->rest}, {"contrasts", contrasts}};
  } else {
    j["top_quarter"] = nullptr;
  }
  j["timing"] = s.timing ? ordered_json{{"posts", s.timing->posts},
                                        {"by_hour", s.timing->by_hour},
                                        {"by_weekday", s.timing->by_weekday},
                                        {"peak", s.timing->peak}}
                         : ordered_json(nullptr);
  j["notes"] = s.notes;
  return j;
}

}  // namespace skills
