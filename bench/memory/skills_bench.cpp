// The skill measurement and the material text over 2,000 posts (150 of them
// shown), against one pass that only sums the posts' text lengths, in the
// same run. Prints both times and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "memory/skills/skills.h"

using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::vector<social::StoredPost> make_posts(size_t n) {
  std::vector<social::StoredPost> out;
  for (size_t i = 0; i < n; ++i) {
    social::StoredPost p;
    p.id = fmt::format("x:{}", i);
    p.platform = "x";
    p.handle = fmt::format("author{}", i % 40);
    p.text = fmt::format("Post {} about shipping small things \U0001F680\nWhat did you ship this week? @team #build{}\n\n"
                         "A longer third line that carries the point of the post and runs on for a while.",
                         i, i % 9);
    p.url = "https://x.com/a/status/" + std::to_string(i);
    if (i % 3 == 0) p.media = {"image"};
    if (i % 7 == 0) p.media = {fmt::format("video {}s", 10 + i % 50)};
    if (i % 5 == 0) p.card = "example.com";
    if (i % 4 != 0) {
      p.views = static_cast<int64_t>(500 + i * 13 % 9000);
      p.likes = static_cast<int64_t>(i % 97);
      p.replies = static_cast<int64_t>(i % 11);
    }
    p.posted_at = 1'741'000'000'000 - static_cast<int64_t>(i) * 3'600'000;
    p.posted_precision = i % 6 ? "minute" : "day";
    p.last_seen_at = p.posted_at.value();
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? static_cast<size_t>(std::stoul(argv[1])) : 2000;
  const auto posts = make_posts(n);
  const skills::Source source{"voice", "", "your own posts on X", "x"};
  constexpr int kRounds = 20;
  std::vector<double> baseline, measured;
  size_t sink = 0;
  for (int r = 0; r < kRounds; ++r) {
    auto t = Clock::now();
    size_t total = 0;
    for (const auto& p : posts) total += p.text.size();
    sink += total;
    baseline.push_back(ms_since(t));

    t = Clock::now();
    const auto stats = skills::measure(posts);
    const auto material = skills::material(source, stats, posts);
    sink += material.text.size() + material.tokens.size();
    measured.push_back(ms_since(t));
  }
  std::sort(baseline.begin(), baseline.end());
  std::sort(measured.begin(), measured.end());
  const double b = std::max(baseline[kRounds / 2], 1e-6), m = measured[kRounds / 2];
  std::printf("posts: %zu, shown: 150\n", n);
  std::printf("sum of text lengths (median of %d): %.3f ms\n", kRounds, b);
  std::printf("measure + material (median of %d): %.3f ms\n", kRounds, m);
  std::printf("ratio: %.1fx\n", m / b);
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
