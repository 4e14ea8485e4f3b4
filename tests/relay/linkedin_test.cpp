// The LinkedIn feed reader over snapshot fixtures: authors, reshares,
// promoted posts, counts, time lines, profile labels and post ids.
#include "relay/linkedin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/relay/ax_fixture.h"

namespace {

using Count = std::optional<int64_t>;
using Text = std::optional<std::string>;

std::vector<social::XPost> read(const char* name) {
  static const auto file = ax_fixture::load("linkedin_posts.json");
  return linkedin::posts_in(ax_fixture::tree(file, name));
}

TEST(LinkedinPosts, AMemberPostWithEverythingOnIt) {
  auto posts = read("member");
  ASSERT_EQ(posts.size(), 1u);
  const auto& p = posts[0];
  EXPECT_EQ(p.platform, "linkedin");
  EXPECT_EQ(p.author, "Jane Doe");
  EXPECT_EQ(p.handle, "in/jane-doe");
  EXPECT_TRUE(p.verified);
  EXPECT_EQ(p.headline, Text("Head of Design at Acme"));
  EXPECT_EQ(p.time_text, "3d");
  // The author's name repeated at the top of the body is not text; a
  // hashtag link is one space after the text before it.
  EXPECT_EQ(p.text, "We hired #ai");
  EXPECT_TRUE(p.truncated);
  EXPECT_EQ(p.media, (std::vector<std::string>{"image: A chart of sales"}));
  EXPECT_EQ(p.likes, Count(1234));
  EXPECT_EQ(p.replies, Count(56));
  EXPECT_EQ(p.reposts, Count(2000));
  // A link read as a count is not an activity link.
  EXPECT_EQ(p.url, "https://www.linkedin.com/feed/update/urn:li:activity:7/");
  EXPECT_EQ(p.id, "81b31956fe2b66a3");  // FNV-1a 64 of "in/jane-doe", NUL, "we hired #ai"
  for (const auto& f : {p.bookmarks, p.views}) EXPECT_EQ(f, std::nullopt);
  EXPECT_FALSE(p.replying_to || p.card || p.quoted_handle || p.quoted_text || p.reposted_by);
}

TEST(LinkedinPosts, FixturesOfAuthorsResharesAndPromotedPosts) {
  struct Want {
    std::string author, handle, text, url;
    Text reposted_by = std::nullopt;
    Text headline = std::nullopt;
    std::vector<std::string> media = {};
  };
  struct Case {
    const char* fixture;
    std::vector<Want> posts;
  } cases[] = {
      // The author from the menu button alone: a handle from the name, no address.
      {"menu_only", {{"Jane Doe", "name/jane-doe", "Hello   all", ""}}},
      // A promoted post gives nothing of its own; the post inside it still counts.
      {"promoted", {{"Bob Stone", "name/bob-stone", "Inner", ""}}},
      {"reshare",
       {{"Ann Poe", "in/ann-poe", "Original", "https://www.linkedin.com/in/ann-poe/recent-activity/all/", std::nullopt,
         "Writer"},
        {"John Roe", "in/john-roe", "Worth reading", "https://www.linkedin.com/in/john-roe/recent-activity/all/",
         "John Roe"}}},
      {"reshare_bare",
       {{"Ann Poe", "in/ann-poe", "Original", "https://www.linkedin.com/in/ann-poe/recent-activity/all/"}}},
      {"company",
       {{"Acme Corp", "company/acme", "Big news\nfrom us Jane Doe", "https://www.linkedin.com/company/acme/posts/",
         std::nullopt, std::nullopt, {"video"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto got = read(c.fixture);
    ASSERT_EQ(got.size(), c.posts.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].author, c.posts[i].author);
      EXPECT_EQ(got[i].handle, c.posts[i].handle);
      EXPECT_EQ(got[i].text, c.posts[i].text);
      EXPECT_EQ(got[i].url, c.posts[i].url);
      EXPECT_EQ(got[i].reposted_by, c.posts[i].reposted_by);
      EXPECT_EQ(got[i].headline, c.posts[i].headline);
      EXPECT_EQ(got[i].media, c.posts[i].media);
    }
  }
  EXPECT_EQ(read("menu_only")[0].id, "4ade14751f618149");  // digest "hello all": words joined by one space
}

TEST(LinkedinPosts, TimeLines) {
  struct Case {
    const char* line;
    Text time;
  } cases[] = {
      {"3d \xE2\x80\xA2", "3d"}, {"12h", "12h"},   {"5mo", "5mo"},          {"1yr", "1yr"},
      {"Mar 4, 2024", "Mar 4, 2024"}, {"9999w", "9999w"}, {"Edited", std::nullopt}, {"now", std::nullopt},
      {"3 days", std::nullopt}, {"12345s", std::nullopt}, {"mar 4", std::nullopt}, {"h", std::nullopt},
      {"Mar -4", std::nullopt},
  };
  for (const auto& c : cases) {
    linkedin::FeedState s;
    linkedin::on_text(s, c.line);
    EXPECT_EQ(s.in_body, c.time.has_value()) << c.line;
    EXPECT_EQ(s.post.time_text, c.time.value_or("")) << c.line;
  }
}

TEST(LinkedinPosts, CountsEndTheBodyAndTheReactionBarEndsThePost) {
  struct Case {
    const char* role;
    const char* label;
    Count likes, replies, reposts;
  } cases[] = {
      {"AXButton", "1,234 reactions", 1234, {}, {}},
      {"AXButton", "56 comments", {}, 56, {}},
      {"AXLink", "2K reposts", {}, {}, 2000},
      {"AXButton", "1.5M Reactions", 1500000, {}, {}},
      {"AXButton", "9e30K reactions", {}, {}, {}},  // too large: skipped
      {"AXButton", "2B reactions", {}, {}, {}},
      {"AXStaticText", "3 comments", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    linkedin::FeedState s;
    s.in_body = true;
    social::AxNode n{.role = c.role, .description = c.label};
    linkedin::read_feed(s, n);
    EXPECT_EQ(s.post.likes, c.likes);
    EXPECT_EQ(s.post.replies, c.replies);
    EXPECT_EQ(s.post.reposts, c.reposts);
    const bool counted = c.likes || c.replies || c.reposts;
    EXPECT_EQ(s.in_body, !counted);
    // After a count, text is a header line again and joins no body.
    linkedin::on_text(s, "later text");
    EXPECT_EQ(s.pieces.empty(), counted);
  }
  for (const char* bar : {"React Like", "Open reactions menu", "Reaction button state: no reaction"}) {
    linkedin::FeedState s;
    s.in_body = true;
    linkedin::read_feed(s, social::AxNode{.role = "AXButton", .description = bar});
    EXPECT_TRUE(s.done) << bar;
    linkedin::read_feed(s, social::AxNode{.role = "AXStaticText", .value = "not read"});
    EXPECT_TRUE(s.pieces.empty()) << bar;
  }
}

TEST(LinkedinPosts, ProfileNames) {
  struct Case {
    const char* label;
    const char* name;
  } cases[] = {
      {"View: Acme Corp, graphic. 12,345 followers", "Acme Corp"},
      {"View Jane Doe\xE2\x80\x99s profile, Premium Profile 2nd", "Jane Doe"},
      {" View John O'Neil's profile ", "John O'Neil"},
      {"Ann Lee 3rd+ degree", "Ann Lee"},
      {"Acme Verified Profile", "Acme"},
      {"Beta Labs 5,000", "Beta Labs"},
      {"12345", "12345"},  // nothing but a count stays as it is
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(linkedin::profile_name(c.label), c.name) << c.label;
}

TEST(LinkedinPosts, ProfileKeysOfAddresses) {
  struct Case {
    const char* address;
    Text key;
  } cases[] = {
      {"https://www.linkedin.com/in/jane-doe/recent-activity/all/", "in/jane-doe"},
      {"https://linkedin.com/company/acme?trk=x", "company/acme"},
      {"https://www.linkedin.com/feed/", std::nullopt},
      {"https://www.linkedin.com/in", std::nullopt},
      {"https://www.linkedin.com/in/", std::nullopt},
      {"https://www.linkedin.com/school/uni", std::nullopt},
      {"https://example.org/in/jane", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(linkedin::handle_from_url(c.address), c.key) << c.address;
}

social::AxNode post_by(const std::string& profile, const std::string& text) {
  social::AxNode n{.role = "AXArticle"};
  n.children.push_back({.role = "AXLink", .description = "View Jane Doe\xE2\x80\x99s profile",
                        .url = "https://www.linkedin.com/" + profile});
  n.children.push_back({.role = "AXStaticText", .value = "2d"});
  n.children.push_back({.role = "AXStaticText", .value = text});
  return n;
}

TEST(LinkedinPosts, IdsComeFromTheHandleAndTheFirst160CharactersOfText) {
  // 156 characters in 161 bytes: characters 157 to 160 still count.
  const std::string start = std::string(150, 'a') + " \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  auto id = [](const social::AxNode& n) {
    auto posts = linkedin::posts_in(n);
    return posts.size() == 1 ? posts[0].id : std::string("none");
  };
  const std::string a = id(post_by("in/jane", start + "abcd tail one"));
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct Case {
    const char* profile;
    std::string text;
    bool same;
  } cases[] = {
      {"in/jane", start + "abcd tail two", true},
      {"in/jane", start + "abcd", true},
      {"in/JANE", std::string(150, 'A') + "  \xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89" + "ABCD", true},
      {"in/jane", start + "abce tail one", false},
      {"in/other", start + "abcd tail one", false},
  };
  for (const auto& c : cases) EXPECT_EQ(id(post_by(c.profile, c.text)) == a, c.same) << c.profile << " " << c.text;
}

TEST(LinkedinPosts, FeedPostsAndTheOutermostOnesBelowAnElement) {
  auto feed = [](const char* title, const char* child_value) {
    social::AxNode g{.role = "AXGroup"};
    social::AxNode h{.role = "AXHeading", .title = title};
    if (child_value) h.children.push_back({.role = "AXStaticText", .value = child_value});
    g.children.push_back(h);
    return g;
  };
  EXPECT_TRUE(linkedin::is_feed_post(feed("Feed post number 3", nullptr)));
  EXPECT_TRUE(linkedin::is_feed_post(feed("", "Feed post")));
  EXPECT_FALSE(linkedin::is_feed_post(feed("Post", "News")));
  EXPECT_TRUE(linkedin::is_feed_post(social::AxNode{.role = "AXGroup", .subrole = "AXDocumentArticle"}));

  social::AxNode page{.role = "AXWebArea"};
  social::AxNode outer = feed("Feed post", nullptr);
  outer.children.push_back(feed("Feed post inner", nullptr));
  social::AxNode wrap{.role = "AXGroup"};
  wrap.children.push_back(social::AxNode{.role = "AXArticle"});
  page.children = {outer, wrap};
  auto found = linkedin::collect_feed_posts(page);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], &page.children[0]);
  EXPECT_EQ(found[1], &page.children[1].children[0]);
}

}  // namespace
