// The X post reader over snapshot fixtures, and its small rules on the
// shapes X pages really show.
#include "relay/social.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/relay/ax_fixture.h"

namespace {

using Count = std::optional<int64_t>;
using Text = std::optional<std::string>;

struct PostCase {
  const char* fixture;
  std::string id, handle, author, text;
  Text replying_to = std::nullopt;
  std::vector<std::string> media = {};
  Text card = std::nullopt;
  Text quoted_handle = std::nullopt, quoted_text = std::nullopt, reposted_by = std::nullopt;
};

TEST(XPosts, FixturesReadAsPosts) {
  const auto file = ax_fixture::load("x_posts.json");
  const PostCase cases[] = {
      {"plain", "123", "ann", "Ann Lee", "Hello\nworld"},
      {"reply_line", "9", "bob", "", "Hello", "@ann"},
      // A handle piece glued to the next static text runs into it.
      {"reply_glued", "9", "bob", "", "there", "@annHello"},
      // A group with no count in its label is visited like any other.
      {"share_group", "9", "bob", "", "inside"},
      {"five_hours", "9", "bob", "", "Hi"},
      // A picture before the time link is the header's (the avatar); one
      // "image" however many plain pictures; the emoji joins the text.
      {"pictures", "9", "bob", "", "Look\xF0\x9F\x94\xA5", std::nullopt,
       {"image", "image: A red kite over a hill", "image: A second view"}},
      {"video_pair", "9", "bob", "", "", std::nullopt, {"video 150s", "video 30s", "video 3602s", "video"}},
      {"links", "9", "bob", "", "We ship#launch today, see example.org/x!", std::nullopt, {},
       "Read more about the launch"},
      {"spaced", "9", "bob", "", "Hello world\n\nBye"},
      {"quoted", "9", "bob", "", "Agreed\n!", std::nullopt, {}, std::nullopt, "ann", "Nice"},
      {"repost", "77", "Bob_K", "Bob K", "Old news", std::nullopt, {"image"}, std::nullopt, std::nullopt,
       std::nullopt, "Carol Wu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto p = social::read_post(ax_fixture::tree(file, c.fixture));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, c.id);
    EXPECT_EQ(p->handle, c.handle);
    EXPECT_EQ(p->url, "https://x.com/" + c.handle + "/status/" + c.id);
    EXPECT_EQ(p->platform, "");
    EXPECT_EQ(p->author, c.author);
    EXPECT_EQ(p->text, c.text);
    EXPECT_EQ(p->replying_to, c.replying_to);
    EXPECT_EQ(p->media, c.media);
    EXPECT_EQ(p->card, c.card);
    EXPECT_EQ(p->quoted_handle, c.quoted_handle);
    EXPECT_EQ(p->quoted_text, c.quoted_text);
    EXPECT_EQ(p->reposted_by, c.reposted_by);
    EXPECT_FALSE(p->headline);
  }
}

TEST(XPosts, CountsTimeAndFlagsOfAPost) {
  const auto file = ax_fixture::load("x_posts.json");
  auto p = social::read_post(ax_fixture::tree(file, "plain"));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->verified);
  EXPECT_EQ(p->time_text, "Jan 3");
  EXPECT_EQ(p->replies, Count(3));
  EXPECT_EQ(p->reposts, Count(12));
  EXPECT_EQ(p->likes, Count(1200));
  EXPECT_EQ(p->bookmarks, Count(4));
  EXPECT_EQ(p->views, Count(15000));
  // The "Show more" button after the engagement bar is never read.
  EXPECT_FALSE(p->truncated);

  // A count too large for 64 bits is skipped; the other part still ends the post.
  auto big = social::read_post(ax_fixture::tree(file, "share_group"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->likes, std::nullopt);
  EXPECT_EQ(big->replies, Count(5));

  auto old = social::read_post(ax_fixture::tree(file, "repost"));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->time_text, "Feb 29, 2024");
  EXPECT_EQ(old->likes, std::nullopt);  // not shown is absent, not zero
}

TEST(XPosts, AdvertisementsAndPostsWithoutATimeLinkGiveNothing) {
  const auto file = ax_fixture::load("x_posts.json");
  for (const char* name : {"ad_label", "ad_value", "only_five_hours"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(social::read_post(ax_fixture::tree(file, name)));
  }
}

TEST(XPosts, TextPiecesAreJoinedByWhereTheyCameFrom) {
  struct Case {
    std::vector<std::pair<std::string, bool>> pieces;
    std::vector<std::string> expect;
  } cases[] = {
      {{{"Hello", true}, {"world", true}}, {"Hello", "\n", "world"}},
      {{{"Hello ", true}, {"world", true}}, {"Hello ", "world"}},
      {{{"Hello", true}, {"\xC2\xA0world", true}}, {"Hello", "\xC2\xA0world"}},  // NBSP is white space
      {{{"Hello\xE3\x80\x80", true}, {"world", true}}, {"Hello\xE3\x80\x80", "world"}},
      {{{"Hi", true}, {"@ann", false}, {"there", true}}, {"Hi", "@ann", "there"}},
  };
  for (const auto& c : cases) {
    social::ReadState s;
    for (const auto& [t, st] : c.pieces) social::push_text(s, t, st);
    EXPECT_EQ(s.pieces, c.expect);
  }
}

TEST(XPosts, TimeLabels) {
  struct Case {
    const char* text;
    bool time;
  } cases[] = {
      {"Jan 3", true},          {"  MAR 14, ", true},      {"Sept 14", true},        {"March 14, 2024", true},
      {"2 hours ago", true},    {"Dec +4", true},          {"Dec -4", false},        {"Dec +", false},
      {"Dec 4294967295", true}, {"Dec 4294967296", false}, {"Ma 4", false},          {"5h", false},
      {"Jan", false},           {"Jan ,", false},          {"jan 3,,", true},        {"Janet 3", true},
  };
  for (const auto& c : cases) EXPECT_EQ(social::is_time_label(c.text), c.time) << c.text;
}

TEST(XPosts, VideoLengths) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"2 minutes 30 seconds long", 150},
      {"2 minutes, 30 seconds long", 30},  // "minutes," is no unit
      {"1 Hour 2 minutes long", 3720},
      {"0:30 long.5 seconds", 5},
      {"2 minutes 30 seconds", std::nullopt},
      {"-5 seconds long", std::nullopt},
      {"+5 seconds long", 5},
      {"+ 5 seconds long", 5},
      {"9223372036854775807 hours 5 seconds long", 5},  // the product would overflow
      {"9223372036854775807 seconds 1 second long", 9223372036854775807},  // the sum would
  };
  for (const auto& c : cases) EXPECT_EQ(social::video_seconds(c.text), c.seconds) << c.text;
}

TEST(XPosts, InlineLinks) {
  struct Case {
    std::string label;
    bool inline_link;
  } cases[] = {
      {"#launch", true},  {"$ACME", true},      {" @ann ", true},       {"example.org/x", true},
      {"", false},        {"Read more", false}, {"no.dots here", false}, {std::string(79, 'a') + ".", false},
      {std::string(78, 'a') + ".", true},
  };
  for (const auto& c : cases) EXPECT_EQ(social::is_inline_link(c.label), c.inline_link) << c.label;
}

TEST(XPosts, HandlesOfProfileAddresses) {
  struct Case {
    const char* address;
    std::optional<std::string> handle;
  } cases[] = {
      {"https://x.com/Ann_Lee", "Ann_Lee"},
      {"https://www.twitter.com/ann/?s=1#top", "ann"},
      {"https://x.com/home", std::nullopt},
      {"https://x.com/Explore", std::nullopt},
      {"https://x.com/notifications", std::nullopt},
      {"https://x.com/ann/likes", std::nullopt},
      {"https://x.com/", std::nullopt},
      {"https://xerox.com/ann", std::nullopt},
      {"https://example.org/ann", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(social::handle_from_url(c.address), c.handle) << c.address;
}

TEST(XPosts, StatusAddresses) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(social::parse_status_url("https://x.com/ann/status/123?s=20"), Pair({"ann", "123"}));
  EXPECT_EQ(social::parse_status_url("https://x.com/ann/status/123/photo/1"), std::nullopt);
  EXPECT_EQ(social::parse_status_url("https://x.com/ann/status/12a"), std::nullopt);
  EXPECT_EQ(social::parse_status_url("https://x.com/ann/statuses/1"), std::nullopt);
  EXPECT_EQ(social::parse_status_url("https://example.org/ann/status/1"), std::nullopt);
}

TEST(XPosts, FormDecoding) {
  EXPECT_EQ(social::url_decode("a+b%2Fc%zz"), "a b/c%zz");
  EXPECT_EQ(social::url_decode("%E2%9C%93%4"), "\xE2\x9C\x93%4");
  EXPECT_EQ(social::url_decode("%FFx"), "\xEF\xBF\xBDx");  // invalid UTF-8
}

TEST(XPosts, FindNodeIsPreOrderWithTheNodeFirst) {
  social::AxNode root{.role = "AXGroup", .title = "a"};
  root.children.push_back({.role = "AXGroup", .title = "b"});
  root.children[0].children.push_back({.role = "AXGroup", .title = "c"});
  root.children.push_back({.role = "AXGroup", .title = "c"});
  const social::AxNode* hit = social::find_node(root, [](const social::AxNode& n) { return n.title == "c"; });
  EXPECT_EQ(hit, &root.children[0].children[0]);
  EXPECT_EQ(social::find_node(root, [](const social::AxNode&) { return true; }), &root);
  EXPECT_EQ(social::find_node(root, [](const social::AxNode& n) { return n.title == "z"; }), nullptr);
}

}  // namespace
