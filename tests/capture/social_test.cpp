#include <gtest/gtest.h>

#include "capture/social.h"
#include "core/clock.h"
#include "platform/atspi_memory.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"

namespace {

social::XPost post(std::string id, std::string text, std::optional<int64_t> likes) {
  social::XPost p;
  p.id = std::move(id);
  p.text = std::move(text);
  p.likes = likes;
  return p;
}

TEST(SocialPosts, UnchangedPostsPassOnceAMinuteChangedOnesAtOnce) {
  capture::SeenPosts seen;
  const int64_t t0 = 1'000'000;
  EXPECT_EQ(capture::unseen_posts(seen, {post("1", "hello", 3)}, t0).size(), 1u);
  EXPECT_EQ(capture::unseen_posts(seen, {post("1", "hello", 3)}, t0 + 30000).size(), 0u);
  EXPECT_EQ(capture::unseen_posts(seen, {post("1", "hello", 4)}, t0 + 31000).size(), 1u);
  EXPECT_EQ(capture::unseen_posts(seen, {post("1", "hello", 4)}, t0 + 31000 + 59999).size(), 0u);
  EXPECT_EQ(capture::unseen_posts(seen, {post("1", "hello", 4)}, t0 + 31000 + 60000).size(), 1u);
  // A count that appears differs from one that is absent.
  EXPECT_EQ(capture::unseen_posts(seen, {post("2", "x", std::nullopt)}, t0).size(), 1u);
  EXPECT_EQ(capture::unseen_posts(seen, {post("2", "x", 0)}, t0 + 1).size(), 1u);
}

TEST(SocialPosts, OwnerLinksNeedTwoCommaSeparatedParts) {
  EXPECT_FALSE(capture::linkedin_owner_from_link("Ann Lee, Designer", "https://www.linkedin.com/in/annlee/"));
}

TEST(SocialPosts, PostTreeTakesOneUnitPerElement) {
  ax::MemoryTree tree;
  auto root = ax::node("AXArticle");
  for (int i = 0; i < 5; ++i) root->add(ax::node("AXStaticText", "t"))->add(ax::node("AXStaticText", "u"));
  int budget = 4;
  auto n = capture::read_post_tree(tree, root, budget);
  EXPECT_EQ(budget, 0);
  EXPECT_EQ(n.role, "AXArticle");
  EXPECT_EQ(n.children.size(), 2u);  // the root, a child, its child, a second child
}

TEST(SocialPosts, ThePageWalkStopsAfterTwoSeconds) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  storage_test::TempDir dir;
  storage::Storage db = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  ax::MemoryTree tree;
  auto win = ax::titled("AXWindow", "Home / X");
  auto page = win->add(ax::node("AXWebArea"));
  page->url = "https://x.com/home";
  int reads = 0;
  for (int i = 0; i < 5000; ++i) {
    auto g = page->add(ax::node("AXGroup"));
    g->on_read = [&] {
      ++reads;
      clock.advance_ms(5);
    };
  }
  capture::SeenPosts seen;
  capture::read_social_posts(tree, db, win, "https://x.com/home", false, seen);
  // Each element is asked for its role and subrole (10 ms): the walk passes
  // 2 s near element 200 and stops at the next check, element 256.
  EXPECT_GT(reads, 2 * 200);
  EXPECT_LE(reads, 2 * 256 + 2);
  vclock::install(nullptr);
}

}  // namespace
