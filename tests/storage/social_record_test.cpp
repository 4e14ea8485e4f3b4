// The social store's recording on a real database: page surfaces and post
// times, merging a post seen again, sightings, own-post snapshots, the
// collection being gathered, the LinkedIn repair and forgetting.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "events_fixture.h"
#include "storage/social/social.h"

namespace storage {
// Readable failures for the time table.
void PrintTo(const PostTime& t, std::ostream* os) { *os << t.at << " " << t.precision; }
}  // namespace storage

namespace {

using storage::PostTime;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
// 2 October 2026, 10:00 UTC.
constexpr int64_t kOct2 = 1'790'935'200'000;

// Sets the local zone for the scope.
class Zone {
 public:
  explicit Zone(const char* tz) {
    const char* old = getenv("TZ");
    if (old) old_ = old;
    had_ = old != nullptr;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

social::XPost post(std::string id, std::string text = "hello", std::string handle = "ann") {
  social::XPost p;
  p.id = std::move(id);
  p.url = "https://x.com/" + handle + "/status/" + p.id;
  p.handle = std::move(handle);
  p.author = "Ann Lee";
  p.text = std::move(text);
  return p;
}

TEST(SocialSurfaces, EachPageKindOfBothSites) {
  struct Case {
    const char* url;
    const char* surface;
  };
  const Case cases[] = {
      {"https://x.com", "feed"},
      {"https://x.com/home", "feed"},
      {"https://twitter.com/home?s=1", "feed"},
      {"https://x.com/i/bookmarks/12345", "bookmarks"},
      {"https://x.com/i/history", "bookmarks"},
      {"https://x.com/i/history/likes", "likes"},
      {"https://x.com/i/lists/9", "list"},
      {"https://x.com/i/lists", "lists"},
      {"https://x.com/i/communities/5", "communities"},
      {"https://x.com/search?q=data%20jobs&src=typed", "search: data jobs"},
      {"https://x.com/search?src=typed", "search: "},
      {"https://x.com/search?q=it%27s+a%zz", "search: it's a%zz"},
      {"https://x.com/acct42/status/20", "post"},
      {"https://x.com/acct42/status/20/photo/1", "profile: @acct42"},
      {"https://x.com/acct42/status/2x", "profile: @acct42"},
      {"https://x.com/Acct42/likes", "likes: @Acct42"},
      {"https://x.com/explore/tabs", "explore"},
      {"https://x.com/Settings", "Settings"},
      {"https://x.com/notifications", "notifications"},
      {"https://www.linkedin.com/", "feed"},
      {"https://www.linkedin.com/feed/following", "feed"},
      {"https://www.linkedin.com/feed/update/urn:li:activity:1", "post"},
      {"https://www.linkedin.com/posts/jane_ai-123", "post"},
      {"https://www.linkedin.com/my-items/saved-posts", "bookmarks"},
      {"https://www.linkedin.com/in/sample-user/recent-activity/reactions", "likes: in/sample-user"},
      {"https://www.linkedin.com/in/sample-user/", "profile: in/sample-user"},
      {"https://www.linkedin.com/company/acme", "company: acme"},
      {"https://www.linkedin.com/jobs/view/1", "jobs"},
      {"https://www.linkedin.com/search/results/all?keywords=data%20science+jobs", "search: data science jobs"},
      {"https://www.linkedin.com/search/results/all?origin=x", "search: "},
      {"https://example.org/home", "other"},
      {"https://xerox.com/home", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::page_surface(c.url), c.surface) << c.url;
}

TEST(SocialSurfaces, AddressHelpers) {
  EXPECT_EQ(social::parse_status_url("https://x.com/ann/status/123?s=20"), (std::pair<std::string, std::string>{"ann", "123"}));
  EXPECT_EQ(social::parse_status_url("https://x.com/ann/status/123/analytics"), std::nullopt);
  EXPECT_EQ(social::parse_status_url("https://example.org/ann/status/123"), std::nullopt);
  EXPECT_EQ(social::url_decode("a+b%2Fc%zz"), "a b/c%zz");
  EXPECT_EQ(social::url_decode("%ff%"), "\xEF\xBF\xBD%");
  EXPECT_EQ(linkedin::handle_from_url("https://www.linkedin.com/company/acme/posts"), "company/acme");
  EXPECT_EQ(linkedin::handle_from_url("https://www.linkedin.com/in/"), std::nullopt);
  EXPECT_EQ(linkedin::handle_from_url("https://www.linkedin.com/school/mit"), std::nullopt);
}

TEST(SocialTimes, RelativeAndDateFormsAndLinkedInShortForm) {
  Zone utc("UTC");
  struct Case {
    const char* text;
    int64_t now;
    bool linkedin;
    std::optional<PostTime> want;
  };
  const Case cases[] = {
      {"5 hours ago", kOct2, false, PostTime{kOct2 - 5 * kHour, "hour"}},
      {" 1 Seconds ago ", kOct2, false, PostTime{kOct2 - 1000, "minute"}},
      {"-2 minutes ago", kOct2, false, PostTime{kOct2 + 2 * kMin, "minute"}},
      {"+2 minutes ago", kOct2, false, PostTime{kOct2 - 2 * kMin, "minute"}},
      {"+-2 minutes ago", kOct2, false, std::nullopt},  // one sign only
      {"Oct 3, +-2024", kOct2, false, std::nullopt},
      {"3 weeks ago", kOct2, false, std::nullopt},
      {"x hours ago", kOct2, false, std::nullopt},
      {"999999999999 days ago", kOct2, false, std::nullopt},
      {"-9223372036854775808 seconds ago", kOct2, false, std::nullopt},
      {"99999999999999999999 hours ago", kOct2, false, std::nullopt},
      {"Oct 3, 2024", kOct2, false, PostTime{1'727'956'800'000, "day"}},
      {"October 3 2024", kOct2, false, PostTime{1'727'956'800'000, "day"}},
      {"Oct 3", kOct2, false, PostTime{1'759'492'800'000, "day"}},                 // tomorrow: last year
      {"Oct 3", 1'791'018'000'000, false, PostTime{1'791'028'800'000, "day"}},     // read on 3 October
      {"Feb 30", kOct2, false, std::nullopt},
      {"Feb 29, 2023", kOct2, false, std::nullopt},
      {"Smarch 3", kOct2, false, std::nullopt},
      {"Oct -3", kOct2, false, std::nullopt},
      {"Oct 3, 2024, 10", kOct2, false, std::nullopt},
      {"2h", kOct2, true, PostTime{kOct2 - 2 * kHour, "hour"}},
      {"1mo", kOct2, true, PostTime{kOct2 - 2'592'000'000, "day"}},
      {"5m", kOct2, true, PostTime{kOct2 - 5 * kMin, "minute"}},
      {"3w", kOct2, true, PostTime{kOct2 - 3 * 604'800'000, "day"}},
      {"3 h", kOct2, true, std::nullopt},
      {"now", kOct2, true, std::nullopt},
      {"9999999999999yr", kOct2, true, std::nullopt},
      {"9999999999999yr ago", kOct2, true, std::nullopt},
      {"2 hours ago", kOct2, true, PostTime{kOct2 - 2 * kHour, "hour"}},  // the general form as the fallback
  };
  for (const auto& c : cases) {
    std::optional<PostTime> got;
    if (c.linkedin) got = storage::linkedin_short_time(c.text, c.now);
    if (!got) got = storage::resolve_post_time(c.text, c.now);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(SocialTimes, ANoonTheZoneSkipsGivesNoTime) {
  // Samoa skipped 30 December 2011 when it moved across the date line.
  Zone apia("Pacific/Apia");
  EXPECT_NE(storage::resolve_post_time("Dec 29, 2011", kOct2), std::nullopt);
  EXPECT_EQ(storage::resolve_post_time("Dec 30, 2011", kOct2), std::nullopt);
}

class SocialStore : public storage_test::EventStore {
 protected:
  Zone utc{"UTC"};
  std::string col(const std::string& id, const std::string& column) {
    return one(fmt::format("SELECT {} FROM social_posts WHERE id = '{}'", column, id));
  }
  std::vector<std::string> rows_of(const std::string& sql) { return storage_test::rows_of(s.db().raw_conn(), sql); }
  size_t record(const std::vector<social::XPost>& posts, const std::string& page = "https://x.com/home",
                std::optional<std::string> handle = std::nullopt) {
    return storage::record_social_posts(s, posts, page, handle, clock.now_ms());
  }
};

TEST_F(SocialStore, APostSeenAgainMergesTextTimeCountsAndFlags) {
  clock.set_now_ms(kOct2);
  auto cut = post("1", "The start of a long");
  cut.truncated = true;
  cut.time_text = "Oct 1";
  cut.likes = 3;
  cut.views = 100;
  cut.headline = "CTO";
  EXPECT_EQ(record({cut}, "https://x.com/i/bookmarks"), 1u);

  auto full = post("1", "The start of a longer text, then more");
  full.time_text = "5 hours ago";
  full.likes = 7;  // views not shown this time
  clock.advance_ms(kMin);
  record({full});
  EXPECT_EQ(col("x:1", "text"), "The start of a longer text, then more");
  EXPECT_EQ(col("x:1", "truncated"), "0");
  EXPECT_EQ(col("x:1", "posted_at || ' ' || posted_precision"), fmt::format("{} hour", kOct2 + kMin - 5 * kHour));
  EXPECT_EQ(col("x:1", "likes || ' ' || views"), "7 100");
  EXPECT_EQ(col("x:1", "bookmarked || ' ' || last_surface"), "1 feed");
  EXPECT_EQ(col("x:1", "headline"), "CTO");

  // A cut reading, or a minute-precise time, never replaces what is kept;
  // a longer cut text does not either once a full one was seen.
  auto again = post("1", "The start");
  again.truncated = true;
  again.time_text = "3 minutes ago";
  clock.advance_ms(kMin);
  record({again}, "https://x.com/i/bookmarks");
  EXPECT_EQ(col("x:1", "text || ' ' || truncated"), "The start of a longer text, then more 0");
  EXPECT_EQ(col("x:1", "posted_at || ' ' || posted_precision"), fmt::format("{} hour", kOct2 + kMin - 5 * kHour));
  EXPECT_EQ(col("x:1", "first_seen_at || ' ' || last_seen_at"), fmt::format("{} {}", kOct2, kOct2 + 2 * kMin));

  // Not cut either time: the longer text (in characters) wins.
  auto a = post("2", "ééé");  // 3 characters, 6 bytes
  record({a});
  a.text = "abcd";
  record({a});
  EXPECT_EQ(col("x:2", "text"), "abcd");
  a.text = "abc";
  record({a});
  EXPECT_EQ(col("x:2", "text"), "abcd");
}

TEST_F(SocialStore, SightingsPerSurfaceAndDayAndTheScrubbedTexts) {
  clock.set_now_ms(kOct2);
  auto p = post("1", "key AKIA4Q7ZKX2MRTB3WJ5N here");
  p.quoted_text = "and AKIA4Q7ZKX2MRTB3WJ5N";
  p.media = {"image", "video 12s"};
  record({p});
  record({p});
  EXPECT_EQ(count("SELECT COUNT(*) FROM social_sightings"), 1);
  record({p}, "https://x.com/search?q=keys");
  clock.advance_ms(24 * kHour);
  record({p});
  EXPECT_EQ(rows_of("SELECT surface, day FROM social_sightings ORDER BY seen_at, surface"),
            (std::vector<std::string>{"feed|2 Oct", "search: keys|2 Oct", "feed|3 Oct"}));
  EXPECT_EQ(col("x:1", "text"), "key [REDACTED:aws_key] here");
  EXPECT_EQ(col("x:1", "quoted_text"), "and [REDACTED:aws_key]");
  EXPECT_EQ(col("x:1", "media"), R"(["image","video 12s"])");
}

TEST_F(SocialStore, OwnPostsGetASnapshotAtMostEveryTenMinutes) {
  clock.set_now_ms(kOct2);  // 10:00
  auto own = post("1", "mine", "Acct42");
  own.time_text = "2 hours ago";
  own.views = 50;
  auto day_only = post("2", "mine too", "acct42");
  day_only.time_text = "Oct 1";
  day_only.likes = 4;
  auto no_counts = post("3", "no numbers shown", "acct42");
  auto other = post("4", "someone else's", "bob");
  other.views = 9;
  EXPECT_EQ(record({own, day_only, no_counts, other}, "https://x.com/home", "ACCT42"), 4u);
  clock.advance_ms(5 * kMin);  // 10:05
  record({own, day_only});
  clock.advance_ms(6 * kMin);  // 10:11
  own.views = 80;
  record({own, day_only});
  EXPECT_EQ(rows_of("SELECT post_id, seen_at - " + std::to_string(kOct2) +
                    ", age_min, views, likes FROM social_post_snapshots ORDER BY post_id, seen_at"),
            (std::vector<std::string>{"x:1|0|120|50|NULL", "x:1|660000|120|80|NULL", "x:2|0|NULL|NULL|4",
                                      "x:2|660000|NULL|NULL|4"}));
  EXPECT_EQ(one("SELECT group_concat(id || '=' || is_mine, ' ') FROM social_posts"), "x:1=1 x:2=1 x:3=1 x:4=0");
  // The handle is kept as passed and compared in lower case.
  EXPECT_EQ(s.get_string_setting("x_handle"), "ACCT42");
}

TEST_F(SocialStore, TheOwnLikesPageMarksLikedAndAnEmptyPageStillSavesTheHandle) {
  EXPECT_EQ(record({}, "https://x.com/home", "acct42"), 0u);
  EXPECT_EQ(s.get_string_setting("x_handle"), "acct42");
  EXPECT_EQ(count("SELECT COUNT(*) FROM social_posts"), 0);
  record({post("1")}, "https://x.com/ACCT42/likes");
  record({post("2")}, "https://x.com/bob/likes");
  record({post("3")}, "https://x.com/i/history/likes");
  EXPECT_EQ(one("SELECT group_concat(id || '=' || liked, ' ') FROM social_posts"), "x:1=1 x:2=0 x:3=1");
}

TEST_F(SocialStore, LinkedInPagesUseTheirPrefixHandleAndShortTimes) {
  clock.set_now_ms(kOct2);
  auto p = post("abc", "A LinkedIn post", "in/jane");
  p.time_text = "2h";
  record({p}, "https://www.linkedin.com/feed/", "in/jane");
  EXPECT_EQ(col("li:abc", "platform || ' ' || is_mine || ' ' || posted_precision"), "linkedin 1 hour");
  EXPECT_EQ(s.get_string_setting("linkedin_handle"), "in/jane");
  EXPECT_EQ(s.get_string_setting("x_handle"), std::nullopt);
}

TEST_F(SocialStore, APostThatCannotBeStoredIsSkippedAndTheRestGoOn) {
  exec("CREATE TRIGGER refuse BEFORE INSERT ON social_posts WHEN NEW.id = 'x:bad' BEGIN SELECT RAISE(ABORT, 'no'); END");
  s.set_string_setting("social_collecting", "col_1");
  EXPECT_EQ(record({post("1"), post("bad"), post("2")}), 2u);
  EXPECT_EQ(one("SELECT group_concat(post_id, ' ') FROM social_sightings"), "x:1 x:2");
  EXPECT_EQ(one("SELECT group_concat(post_id, ' ') FROM collection_posts"), "x:1 x:2");
}

TEST_F(SocialStore, EveryPostReadWhileCollectingJoinsTheCollectionOnce) {
  record({post("0")});
  s.set_string_setting("social_collecting", "col_1");
  clock.advance_ms(kMin);
  record({post("1"), post("2")});
  clock.advance_ms(kMin);
  record({post("1")});
  EXPECT_EQ(rows_of("SELECT collection_id, post_id, added_at - " + std::to_string(kT0) +
                    " FROM collection_posts ORDER BY post_id"),
            (std::vector<std::string>{"col_1|x:1|60000", "col_1|x:2|60000"}));
}

TEST_F(SocialStore, TheLinkedInRepairRunsOnce) {
  auto headed = post("1", "Jane Doe Founder at Acme 2h The post", "in/jane");
  headed.author = "Jane Doe";
  auto clean = post("2", "The post", "in/jane");
  clean.author = "Jane Doe";
  auto x_like = post("3", "Ann Lee wrote this", "ann");  // an X post may begin with its author
  s.set_string_setting("social_collecting", "col_1");
  record({headed, clean}, "https://www.linkedin.com/feed/");
  record({x_like});
  exec("INSERT INTO social_post_snapshots (post_id, seen_at) VALUES ('li:1', 1)");

  EXPECT_EQ(storage::linkedin_header_sweep_once(s), 1);
  EXPECT_EQ(one("SELECT group_concat(id, ' ') FROM social_posts"), "li:2 x:3");
  for (const char* table : {"social_sightings", "social_post_snapshots", "collection_posts"})
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} WHERE post_id = 'li:1'", table)), 0) << table;
  EXPECT_EQ(s.get_string_setting("linkedin_header_sweep_v1"), "true");

  record({headed}, "https://www.linkedin.com/feed/");
  EXPECT_EQ(storage::linkedin_header_sweep_once(s), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM social_posts WHERE id = 'li:1'"), 1);
}

TEST_F(SocialStore, ForgettingEmptiesEveryTableButKeepsTheHandles) {
  record({post("1"), post("2")}, "https://x.com/home", "acct42");
  record({post("3", "in", "in/jane")}, "https://www.linkedin.com/feed/", "in/me");
  auto started = storage::start_collection(s, "Reading list");
  ASSERT_TRUE(started);
  record({post("1")});
  exec("INSERT INTO social_post_snapshots (post_id, seen_at) VALUES ('x:1', 1)");

  EXPECT_EQ(storage::forget_social_posts(s), 3);
  for (const char* table :
       {"social_posts", "social_sightings", "social_post_snapshots", "collection_posts", "collections"})
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {}", table)), 0) << table;
  EXPECT_EQ(s.get_string_setting("social_collecting"), "");
  EXPECT_EQ(s.get_string_setting("x_handle"), "acct42");
  EXPECT_EQ(s.get_string_setting("linkedin_handle"), "in/me");
  EXPECT_EQ(storage::forget_social_posts(s), 0);
}

}  // namespace
