#pragma once
// Posts for the skill tests, built in code or stored in a real database.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "storage/social/social.h"

namespace skills_test {

constexpr int64_t kNow = 1'741'000'000'000;  // 3 Mar 2025, 11:06 UTC
constexpr int64_t kHour = 3'600'000;

inline social::StoredPost post(std::string id, std::string handle, std::string text) {
  social::StoredPost p;
  p.id = std::move(id);
  p.platform = "x";
  p.handle = std::move(handle);
  p.author = p.handle;
  p.text = std::move(text);
  p.url = "https://x.com/" + p.handle + "/status/" + p.id;
  p.last_seen_at = kNow;
  p.first_seen_at = kNow;
  return p;
}

// n posts by one handle, each with its own text.
inline std::vector<social::StoredPost> posts(size_t n, const std::string& handle = "sam") {
  std::vector<social::StoredPost> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back(post(fmt::format("x:{}", i + 1), handle, fmt::format("Post number {} about shipping", i + 1)));
  return out;
}

// Rated posts: views 1000 and likes that make the rate (likes / 10) %.
inline void rate(social::StoredPost& p, int64_t likes, int64_t views = 1000) {
  p.views = views;
  p.likes = likes;
}

}  // namespace skills_test
