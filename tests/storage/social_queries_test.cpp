// The social store's reads on a real database: reading post rows, the post
// lists and their limits, authors, the summary, own posts with their early
// reach, collections, and the post search with its order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "events_fixture.h"
#include "storage/social/social.h"
#include "storage/sql.h"

namespace {

using Ids = std::vector<std::string>;

Ids ids(const std::vector<social::StoredPost>& posts) {
  Ids out;
  for (const auto& p : posts) out.push_back(p.id);
  return out;
}

class SocialReads : public storage_test::EventStore {
 protected:
  // A post row written directly; `set` changes more columns.
  void put(const std::string& id, int64_t seen, const std::string& set = "", const std::string& platform = "x",
           const std::string& handle = "ann") {
    exec(fmt::format("INSERT INTO social_posts (id, platform, url, handle, author, text, first_seen_at, last_seen_at) "
                     "VALUES ('{0}', '{1}', 'https://x.com/{0}', '{2}', 'Ann Lee', 'text of {0}', {3}, {3})",
                     id, platform, handle, seen));
    if (!set.empty()) exec(fmt::format("UPDATE social_posts SET {} WHERE id = '{}'", set, id));
  }
  void seen_on(const std::string& id, const std::string& surface) {
    exec(fmt::format("INSERT INTO social_sightings VALUES ('{}', '{}', '1 Oct', 1)", id, surface));
  }
  // `n` posts in one statement, ids n1.., seen 1.. .
  void many(int n, const std::string& set) {
    exec(fmt::format("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {}) "
                     "INSERT INTO social_posts (id, platform, url, handle, text, first_seen_at, last_seen_at, {}) "
                     "SELECT 'n' || i, 'x', 'u', 'h', 't', i, i, 1 FROM k",
                     n, set));
  }
};

TEST_F(SocialReads, RowsReadInTheColumnOrderAndBadRowsAreSkipped) {
  put("x:1", 5,
      "verified = 1, truncated = 1, replying_to = '@bo', posted_at = 4, posted_precision = 'hour', replies = 1, "
      "reposts = 2, likes = 3, bookmarks = 4, views = 5, media = '[\"image\",\"video 3s\"]', card = 'c', "
      "quoted_handle = 'qh', quoted_text = 'qt', bookmarked = 1, is_mine = 1, liked = 1, headline = 'CTO'");
  put("x:2", 6, "media = '{\"image\": 1}'");
  put("x:3", 7, "media = '[\"image\", 2]'");
  put("x:4", 8, "likes = 'many'");
  put("x:5", 9, "posted_at = 1.5");

  auto read = [&](const std::string& id) {
    auto guard = db_lock::lock(s.db());
    auto st = storage::sql::prepare(
        guard.conn(), fmt::format("SELECT {} FROM social_posts p WHERE p.id = '{}'", social::kStoredPostColumns, id));
    EXPECT_TRUE(st);
    EXPECT_EQ(st->step(), SQLITE_ROW);
    return social::StoredPost::from_row(*st);
  };
  auto full = read("x:1");
  ASSERT_TRUE(full);
  EXPECT_EQ(jsonx::dump(full->to_json()),
            R"({"id":"x:1","platform":"x","headline":"CTO","url":"https://x.com/x:1","handle":"ann",)"
            R"("author":"Ann Lee","verified":true,"text":"text of x:1","truncated":true,"replying_to":"@bo",)"
            R"("posted_at":4,"posted_precision":"hour","replies":1,"reposts":2,"likes":3,"bookmarks":4,"views":5,)"
            R"("media":["image","video 3s"],"card":"c","quoted_handle":"qh","quoted_text":"qt","bookmarked":true,)"
            R"("liked":true,"is_mine":true,"first_seen_at":5,"last_seen_at":5})");
  auto plain = read("x:2");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->media.empty());
  EXPECT_EQ(jsonx::dump(plain->to_json()["headline"]), "null");
  EXPECT_TRUE(read("x:3")->media.empty());
  EXPECT_FALSE(read("x:4"));
  EXPECT_FALSE(read("x:5"));
  // Every list leaves the unreadable rows out.
  EXPECT_EQ(ids(storage::posts_by_handle(s, "ann", 10)), (Ids{"x:3", "x:2", "x:1"}));
}

TEST_F(SocialReads, PostListsByKindSurfaceAndPlatformWithBoundValues) {
  put("x:1", 1, "is_mine = 1");
  put("li:2", 2, "is_mine = 1", "linkedin", "in/me");
  put("li:3", 3, "liked = 1", "linkedin", "in/jane");
  put("x:4", 4, "bookmarked = 1");
  seen_on("li:3", "feed");
  seen_on("x:4", "feed");
  seen_on("x:1", "search: it''s");
  seen_on("x:4", "search: it%");

  EXPECT_EQ(ids(storage::x_posts(s, "mine", std::nullopt, 10)), (Ids{"li:2", "x:1"}));
  EXPECT_EQ(ids(storage::x_posts(s, "mine", "x", 10)), (Ids{"x:1"}));
  EXPECT_EQ(ids(storage::x_posts(s, "likes", std::nullopt, 10)), (Ids{"li:3"}));
  EXPECT_EQ(ids(storage::x_posts(s, "bookmarks", std::nullopt, 10)), (Ids{"x:4"}));
  EXPECT_EQ(ids(storage::x_posts(s, "feed", "linkedin", 10)), (Ids{"li:3"}));
  EXPECT_EQ(ids(storage::x_posts(s, "feed", std::nullopt, 1)), (Ids{"x:4"}));
  EXPECT_EQ(ids(storage::x_posts(s, "search: it's", std::nullopt, 10)), (Ids{"x:1"}));
  EXPECT_EQ(ids(storage::x_posts(s, "search: it_", std::nullopt, 10)), Ids{});
  EXPECT_EQ(ids(storage::x_posts(s, "it's", std::nullopt, 10000)), Ids{});
  EXPECT_EQ(ids(storage::x_posts(s, "mine", "x' OR '1'='1", 10)), Ids{});
  EXPECT_EQ(ids(storage::x_posts(s, "mine", std::nullopt, -1)), Ids{});
  EXPECT_EQ(ids(storage::posts_by_handle(s, "IN/JANE", 10)), (Ids{"li:3"}));
  EXPECT_EQ(ids(storage::social_posts_by_ids(s, {})), Ids{});
  auto some = ids(storage::social_posts_by_ids(s, {"x:4", "nope", "x:1"}));
  std::sort(some.begin(), some.end());
  EXPECT_EQ(some, (Ids{"x:1", "x:4"}));
}

TEST_F(SocialReads, LimitsAboveTheCapsAreCapped) {
  many(5001, "is_mine");
  EXPECT_EQ(storage::x_posts(s, "mine", std::nullopt, 10000).size(), 2000u);
  exec("INSERT INTO collection_posts SELECT 'col_1', id, last_seen_at FROM social_posts");
  EXPECT_EQ(storage::collection_posts(s, "col_1", 10000).size(), 5000u);
  EXPECT_EQ(storage::collection_posts(s, "col_1", -5).size(), 0u);
  EXPECT_EQ(ids(storage::collection_posts(s, "col_1", 2)), (Ids{"n5001", "n5000"}));
  EXPECT_EQ(storage::collection_posts(s, "col_none", 10).size(), 0u);
}

TEST_F(SocialReads, ResolvingALinkedInAuthor) {
  put("li:1", 1, "author = 'Jane Doe'", "linkedin", "in/jane-doe-1");
  put("li:2", 2, "author = 'Jane Doe'", "linkedin", "in/jane-doe-2");
  put("li:3", 3, "author = 'Jane Doe'", "linkedin", "in/jane-doe-2");
  put("li:4", 4, "author = 'Acme'", "linkedin", "company/acme");
  put("li:5", 5, "author = 'jdoe'", "linkedin", "in/jdoe-9");
  put("x:6", 6, "", "x", "jdoe");
  struct Case {
    const char* who;
    const char* handle;
  };
  const Case cases[] = {
      {"https://www.linkedin.com/in/sam-lee/recent-activity/all/", "in/sam-lee"},
      {" @@https://linkedin.com/company/acme?trk=x ", "company/acme"},
      {"https://www.linkedin.com/feed/", "https://www.linkedin.com/feed/"},
      {"in/someone", "in/someone"},
      {"@company/acme", "company/acme"},
      {"@Jane Doe", "in/jane-doe-2"},
      {"jane doe", "in/jane-doe-2"},
      {"Max Mustermann", "Max Mustermann"},
      {"acme", "company/acme"},  // a display name without a space
      {"jdoe", "jdoe"},          // a handle already stored wins over a name
      {"nobody", "nobody"},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::linkedin_posts_by_author(s, c.who), c.handle) << c.who;
}

TEST_F(SocialReads, TheSummaryCountsOnePlatformButListsSurfacesAndPlatformsOfBoth) {
  put("x:1", 1, "bookmarked = 1");
  put("x:2", 2, "is_mine = 1", "x", "me");
  put("li:3", 30, "liked = 1", "linkedin", "in/jane");
  put("li:4", 4, "", "linkedin", "in/jane");
  put("x:5", 5);
  seen_on("x:1", "feed");
  seen_on("x:2", "feed");
  seen_on("li:3", "post");
  s.set_string_setting("x_handle", "me");
  s.set_string_setting("linkedin_handle", "");

  auto linkedin = storage::x_summary(s, " LinkedIn ");
  EXPECT_EQ(jsonx::dump(linkedin.to_json()),
            R"({"posts":2,"bookmarked":0,"liked":1,"mine":0,"authors":1,"by_surface":[["feed",2],["post",1]],)"
            R"("my_handle":"me","collecting":null,"last_read_at":30,"by_platform":[["x",3],["linkedin",2]],)"
            R"("linkedin_handle":null})");
  auto both = storage::x_summary(s, std::nullopt);
  EXPECT_EQ(both.posts, 5);
  EXPECT_EQ(both.authors, 3);
  EXPECT_EQ(both.mine, 1);
  EXPECT_EQ(storage::x_summary(s, "anything").posts, 3);  // read as X

  auto started = storage::start_collection(s, "Reading list");
  ASSERT_TRUE(started);
  EXPECT_EQ(storage::x_summary(s, std::nullopt).collecting, "Reading list");
  s.set_string_setting("social_collecting", "col_gone");
  EXPECT_EQ(storage::x_summary(s, std::nullopt).collecting, std::nullopt);
}

TEST_F(SocialReads, OwnPostsWithTheirEarlyNumbers) {
  constexpr int64_t kDay = 86'400'000;
  const int64_t now = 100 * kDay;
  put("x:1", now - kDay, "is_mine = 1, posted_at = " + std::to_string(now - kDay) + ", views = 900");
  put("x:2", now - 2 * kDay, "is_mine = 1, posted_at = " + std::to_string(now - 2 * kDay));
  put("x:reply", now, "is_mine = 1, replying_to = '@bo'");
  put("x:old", now - 61 * kDay, "is_mine = 1");
  put("x:other", now, "");
  put("li:1", now, "is_mine = 1", "linkedin");
  for (auto [age, views] : {std::pair{25, 10}, {55, 20}, {70, 30}})
    exec(fmt::format("INSERT INTO social_post_snapshots (post_id, seen_at, age_min, views, replies) "
                     "VALUES ('x:1', 0, {}, {}, {})",
                     age, views, views / 10));
  exec("INSERT INTO social_post_snapshots (post_id, seen_at, age_min, views) VALUES ('x:2', 0, 125, 7)");
  exec("INSERT INTO drafts (id, created_at, topic, post_id) VALUES ('dr_1', 0, 'pricing', 'x:1')");

  auto rows = storage::own_posts_with_early_stats(s, now, "x");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "x:1");
  EXPECT_EQ(rows[0].views, 900);
  EXPECT_EQ(rows[0].early_views, 20);
  EXPECT_EQ(rows[0].early_replies, 2);
  EXPECT_EQ(rows[0].topic, "pricing");
  EXPECT_EQ(rows[1].id, "x:2");
  EXPECT_EQ(rows[1].early_views, std::nullopt);
  EXPECT_EQ(rows[1].topic, std::nullopt);

  EXPECT_EQ(storage::own_post_counts_since(s, now - 3 * kDay),
            (std::vector<std::pair<std::string, int64_t>>{{"linkedin", 1}, {"x", 2}}));
  // Only times known to the minute or the hour count for the last own post.
  EXPECT_EQ(storage::last_own_post_at(s, "x"), std::nullopt);
  exec("UPDATE social_posts SET posted_precision = 'minute' WHERE id = 'x:2'");
  EXPECT_EQ(storage::last_own_post_at(s, "x"), now - 2 * kDay);
  exec("UPDATE social_posts SET author = '' WHERE id = 'x:2'");
  EXPECT_EQ(storage::x_authors(s), (std::vector<std::pair<std::string, std::string>>{{"Ann Lee", "ann"}}));
}

TEST_F(SocialReads, CollectionsAreResumedByNameAndDeletingTheActiveOneStopsGathering) {
  EXPECT_EQ(storage::start_collection(s, "   ").error(), "A collection needs a name.");
  auto first = storage::start_collection(s, "Reading list");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->id.starts_with("col_"));
  EXPECT_EQ(first->id.size(), 14u);
  EXPECT_TRUE(first->active);
  EXPECT_EQ(jsonx::dump(first->to_json()),
            fmt::format(R"({{"id":"{}","name":"Reading list","created_at":{},"posts":0,"active":true}})", first->id,
                        kT0));
  auto again = storage::start_collection(s, " reading LIST ");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->name, "Reading list");

  clock.advance_ms(1000);
  auto other = storage::start_collection(s, "Pricing");
  ASSERT_TRUE(other);
  storage::record_social_posts(s, {social::XPost{.id = "1", .handle = "ann"}}, "https://x.com/home", std::nullopt,
                               clock.now_ms());
  auto list = storage::list_collections(s);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Pricing");
  EXPECT_TRUE(list[0].active);
  EXPECT_EQ(list[0].posts, 1);
  EXPECT_FALSE(list[1].active);

  storage::delete_collection(s, first->id);  // not the active one
  EXPECT_EQ(s.get_string_setting("social_collecting"), other->id);
  storage::delete_collection(s, other->id);
  EXPECT_EQ(s.get_string_setting("social_collecting"), "");
  EXPECT_TRUE(storage::list_collections(s).empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_posts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM social_posts"), 1);

  auto resumed = storage::start_collection(s, "Later");
  ASSERT_TRUE(resumed);
  storage::stop_collection(s);
  EXPECT_FALSE(storage::list_collections(s)[0].active);
}

TEST_F(SocialReads, ACollectionThatCannotBeSavedIsNotGatheredInto) {
  auto kept = storage::start_collection(s, "Kept");
  ASSERT_TRUE(kept);
  exec("CREATE TRIGGER refuse BEFORE INSERT ON collections BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(storage::start_collection(s, "New").error(), "The collection could not be saved.");
  EXPECT_EQ(s.get_string_setting("social_collecting"), kept->id);
}

TEST(SocialSearchOrder, EqualScoresPutSavedPostsFirstThenTheLaterSeen) {
  auto p = [](std::string id, bool bookmarked, bool liked, int64_t seen) {
    social::StoredPost post;
    post.id = std::move(id);
    post.bookmarked = bookmarked;
    post.liked = liked;
    post.last_seen_at = seen;
    return post;
  };
  std::vector<std::pair<size_t, social::StoredPost>> scored = {
      {1, p("plain-new", false, false, 9)}, {1, p("tie-a", false, false, 5)}, {2, p("best", false, false, 1)},
      {1, p("liked-old", false, true, 2)},  {1, p("tie-b", false, false, 5)}, {1, p("saved-old", true, false, 1)},
      {0, p("none", true, true, 99)}};
  social::sort_for_search(scored);
  Ids order;
  for (const auto& [score, post] : scored) order.push_back(post.id);
  EXPECT_EQ(order, (Ids{"best", "liked-old", "saved-old", "plain-new", "tie-a", "tie-b", "none"}));
}

TEST_F(SocialReads, SearchBySourcePlatformAndWords) {
  put("x:1", 1, "text = 'Our prices went up', bookmarked = 1");
  put("x:2", 2, "text = 'pricing talk'");
  put("x:3", 3, "text = 'nothing here', quoted_text = 'about PRICES'");
  put("x:4", 4, "text = 'mine on price', is_mine = 1");
  put("li:5", 5, "text = 'prices on LinkedIn', liked = 1", "linkedin", "in/jane");
  put("x:6", 6, "text = 'unrelated'");
  exec("INSERT INTO collections VALUES ('col_a', 'Reading', 1), ('col_b', 'Reading list', 2)");
  exec("INSERT INTO collection_posts VALUES ('col_a', 'x:1', 1), ('col_b', 'x:2', 1), ('col_b', 'x:6', 2)");

  struct Case {
    const char* query;
    const char* source;
    std::optional<std::string> platform;
    Ids want;
  };
  const Case cases[] = {
      // Saved posts first among equal scores, then the later seen.
      {"price", "all", std::nullopt, {"li:5", "x:1", "x:4", "x:3"}},
      {"", "", std::nullopt, {"li:5", "x:1", "x:6", "x:4", "x:3", "x:2"}},
      {"price", "x", "x", {"x:1", "x:4", "x:3"}},
      {"price", "all", "X", {"li:5", "x:1", "x:4", "x:3"}},  // not the platform word: both
      {"prices talk", "everything", std::nullopt, {"li:5", "x:1", "x:3", "x:2"}},
      {"", " Mine ", std::nullopt, {"x:4"}},
      {"", "liked", std::nullopt, {"li:5"}},
      {"", "bookmarks", std::nullopt, {"x:1"}},
      {"", "read", std::nullopt, {"x:6", "x:2"}},  // the newer collection whose name holds the word
      {"", "reading", std::nullopt, {"x:6", "x:2"}},
      {"", "ai", std::nullopt, {"li:5", "x:1", "x:6", "x:4", "x:3", "x:2"}},
      {"Ann", "all", "linkedin", {"li:5"}},  // the author is searched too
      {"zebra", "all", std::nullopt, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(social::search_on(s, c.query, c.source, c.platform, 8)), c.want) << c.query << " / " << c.source;
  EXPECT_EQ(ids(social::search_on(s, "price", "all", std::nullopt, 2)), (Ids{"li:5", "x:1"}));
}

}  // namespace
