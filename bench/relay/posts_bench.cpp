// The X and LinkedIn post readers over 40 post snapshots of 800 elements
// each, beside a deep copy of the same snapshots, measured in the same run;
// prints the ratio.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "relay/linkedin.h"
#include "relay/social.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSnapshots = 40;
constexpr int kElements = 800;
constexpr int kRuns = 20;

social::AxNode leaf(std::string role, std::string value, std::string label = "", std::string url = "") {
  social::AxNode n;
  n.role = std::move(role);
  n.value = std::move(value);
  n.description = std::move(label);
  n.url = std::move(url);
  return n;
}

// An X post: its header, then groups of text, links and pictures, the
// engagement bar last (so the whole snapshot is read).
social::AxNode x_post(int i) {
  social::AxNode post;
  post.role = "AXArticle";
  post.children.push_back(leaf("AXLink", "", "Ann Lee", "https://x.com/ann"));
  post.children.push_back(leaf("AXLink", "", "@ann", "https://x.com/ann"));
  post.children.push_back(leaf("AXLink", "", "Jan 3", fmt::format("https://x.com/ann/status/{}", 1000 + i)));
  int taken = 4;
  while (taken + 5 <= kElements - 1) {
    social::AxNode g;
    g.role = "AXGroup";
    g.children.push_back(leaf("AXStaticText", fmt::format("line {} of post {} about the launch ", taken, i)));
    g.children.push_back(leaf("AXLink", "", "#launch", "https://x.com/hashtag/launch"));
    g.children.push_back(leaf("AXStaticText", "and more words"));
    g.children.push_back(leaf("AXImage", "", "A chart of the week"));
    post.children.push_back(std::move(g));
    taken += 5;
  }
  for (; taken < kElements - 1; ++taken) post.children.push_back(leaf("AXStaticText", "more"));
  post.children.push_back(leaf("AXGroup", "", "3 replies, 12 reposts, 1.2K likes, 15K views"));
  return post;
}

social::AxNode linkedin_post(int i) {
  social::AxNode post;
  post.role = "AXGroup";
  social::AxNode heading;
  heading.role = "AXHeading";
  heading.title = "Feed post number 1";
  post.children.push_back(std::move(heading));
  post.children.push_back(leaf("AXLink", "", "View Jane Doe\xE2\x80\x99s profile", "https://www.linkedin.com/in/jane-doe/"));
  post.children.push_back(leaf("AXStaticText", "Head of Design at Acme"));
  post.children.push_back(leaf("AXStaticText", "3d \xE2\x80\xA2"));
  int taken = 5;
  while (taken + 5 <= kElements - 1) {
    social::AxNode g;
    g.role = "AXGroup";
    g.children.push_back(leaf("AXStaticText", fmt::format("line {} of post {} about hiring", taken, i)));
    g.children.push_back(leaf("AXLink", "", "hashtag #ai", "https://www.linkedin.com/feed/hashtag/ai"));
    g.children.push_back(leaf("AXStaticText", "and more words"));
    g.children.push_back(leaf("AXButton", "", "Activate to view larger image, A chart"));
    post.children.push_back(std::move(g));
    taken += 5;
  }
  for (; taken < kElements - 1; ++taken) post.children.push_back(leaf("AXStaticText", "more"));
  post.children.push_back(leaf("AXButton", "", "1,234 reactions"));
  return post;
}

size_t count(const social::AxNode& n) {
  size_t c = 1;
  for (const auto& k : n.children) c += count(k);
  return c;
}

template <class F>
double seconds(F&& f) {
  const auto t0 = Clock::now();
  for (int r = 0; r < kRuns; ++r) f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  std::vector<social::AxNode> xs, lis;
  for (int i = 0; i < kSnapshots; ++i) {
    xs.push_back(x_post(i));
    lis.push_back(linkedin_post(i));
  }
  std::printf("[bench] %d snapshots of %zu (X) and %zu (LinkedIn) elements, %d runs\n", kSnapshots, count(xs[0]),
              count(lis[0]), kRuns);
  size_t sink = 0;
  const double copy_s = seconds([&] {
    for (const auto& s : xs) sink += std::vector<social::AxNode>{s}.front().children.size();
    for (const auto& s : lis) sink += std::vector<social::AxNode>{s}.front().children.size();
  });
  const double x_s = seconds([&] {
    for (const auto& s : xs)
      if (auto p = social::read_post(s)) sink += p->text.size();
  });
  const double li_s = seconds([&] {
    for (const auto& s : lis)
      for (const auto& p : linkedin::posts_in(s)) sink += p.text.size();
  });
  const double per = 1e3 / (kRuns * kSnapshots);
  std::printf("[bench] deep copy of both: %.3f ms per snapshot pair\n", copy_s * per);
  std::printf("[bench] X reader: %.3f ms per snapshot\n", x_s * per);
  std::printf("[bench] LinkedIn reader: %.3f ms per snapshot\n", li_s * per);
  std::printf("[bench] readers / deep copy: %.2f (sink %zu)\n", (x_s + li_s) / copy_s, sink);
  return 0;
}
