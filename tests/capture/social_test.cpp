#include <gtest/gtest.h>

#include "capture/social.h"

#include <string_view>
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

// An X post as the page's tree shows it, with a reply box and a button
// whose values are "Ad": only a static text's value is the post's.
ax::MemRef x_post(std::string_view box_value) {
  auto article = ax::node("AXArticle");
  auto author = article->add(ax::titled("AXLink", "Ann Lee"));
  author->url = "https://x.com/ann";
  auto time = article->add(ax::titled("AXLink", "Jan 3"));
  time->url = "https://x.com/ann/status/42";
  time->value = "Ad";  // a link's value is not read either
  article->add(ax::node("AXStaticText", "Hello"));
  article->add(ax::node("AXTextField", std::string(box_value)));
  article->add(ax::node("AXButton", std::string(box_value)));
  article->add(ax::titled("AXGroup", std::nullopt, "2 replies, 5 likes"));
  return article;
}

TEST(SocialPosts, OnlyStaticTextValuesAndLinkAddressesAreSnapshot) {
  ax::MemoryTree tree;
  auto article = x_post("Ad");
  int budget = 800;
  auto snap = capture::read_post_tree(tree, article, budget);
  ASSERT_EQ(snap.children.size(), 6u);
  EXPECT_EQ(snap.children[1].url, "https://x.com/ann/status/42");
  EXPECT_EQ(snap.children[1].value, "");
  EXPECT_EQ(snap.children[2].value, "Hello");
  EXPECT_EQ(snap.children[3].value, "");
  EXPECT_EQ(snap.children[4].value, "");
  auto p = social::read_post(snap);
  ASSERT_TRUE(p) << "the post was taken for an advertisement";
  EXPECT_EQ(p->id, "42");
  EXPECT_EQ(p->text, "Hello");
  EXPECT_EQ(p->likes, 5);
  // A static text "Ad" still marks an advertisement.
  article->add(ax::node("AXStaticText", "Ad"));
  std::swap(article->kids.front(), article->kids.back());
  budget = 800;
  EXPECT_FALSE(social::read_post(capture::read_post_tree(tree, article, budget)));
}

// The page walk takes a LinkedIn feed post by its heading's title as well
// as by a heading's static text.
TEST(SocialPosts, LinkedinFeedPostsAreFoundByTheirHeading) {
  storage_test::TempDir dir;
  storage::Storage db = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  ax::MemoryTree tree;
  auto win = ax::titled("AXWindow", "Feed | LinkedIn");
  auto page = win->add(ax::node("AXWebArea"));
  page->url = "https://www.linkedin.com/feed/";
  auto feed_post = [&](const char* who, bool by_title) {
    auto g = page->add(ax::node("AXGroup"));
    auto h = g->add(by_title ? ax::titled("AXHeading", "Feed post number 1") : ax::node("AXHeading"));
    if (!by_title) h->add(ax::node("AXStaticText", "Feed post"));
    g->add(ax::titled("AXButton", std::nullopt, std::string("Open control menu for post by ") + who));
    g->add(ax::node("AXStaticText", "2h"));
    g->add(ax::node("AXStaticText", std::string("Notes from ") + who));
  };
  feed_post("Jane Doe", true);
  feed_post("Sam Poe", false);
  capture::SeenPosts seen;
  EXPECT_EQ(capture::read_social_posts(tree, db, win, "https://www.linkedin.com/feed/", true, seen), 2u);
  ASSERT_EQ(seen.size(), 2u);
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
