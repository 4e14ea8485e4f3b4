// What code measures in a skill's posts: the per-post features, spreads
// and percentages, the engagement bar and its top quarter, the posting-hour
// peak across midnight, and the lines the model and SKILL.md are shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "memory/skills/skills.h"
#include "tests/memory/skills_fixture.h"

namespace {

using namespace skills_test;

class SkillMeasure : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(SkillMeasure, FeaturesOfOnePost) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> media;
    std::optional<std::string> card, quoted;
    size_t chars, lines;
    bool line_break, emoji, link_card, question, mention, hashtag, quote;
    skills::Media kind;
    std::optional<int64_t> seconds;
  };
  using M = skills::Media;
  const Case cases[] = {
      {"blank text", "   \n ", {}, {}, {}, 0, 1, false, false, false, false, false, false, false, M::none, {}},
      {"an empty line inside counts no line", "one\n\ntwo\nthree", {}, {}, {}, 14, 3, true, false, false, false,
       false, false, false, M::none, {}},
      {"trailing line feeds are trimmed away", "one line\n\n\n", {}, {}, {}, 8, 1, false, false, false, false, false,
       false, false, M::none, {}},
      {"characters, not bytes", "h\u00e9llo \U0001F600", {}, {}, {}, 7, 1, false, true, false, false, false, false,
       false, M::none, {}},
      {"a star is an emoji, an arrow is not", "go \u2605", {}, {}, {}, 4, 1, false, true, false, false, false, false,
       false, M::none, {}},
      {"an arrow", "go \u2192", {}, {}, {}, 4, 1, false, false, false, false, false, false, false, M::none, {}},
      {"a mention and a hashtag", "thanks @ana_b for #launch2025?", {}, {}, {}, 30, 1, false, false, false, true,
       true, true, false, M::none, {}},
      {"an address, digits and a character reference are none", "mail a@b.com #2025 &#39;", {}, {}, {}, 24, 1,
       false, false, false, false, false, false, false, M::none, {}},
      {"a blank card is no card, a quote needs a handle", "x", {}, std::string("  "), std::string(""), 1, 1, false,
       false, false, false, false, false, false, M::none, {}},
      {"a card and a quote", "x", {}, std::string("example.com"), std::string("jo"), 1, 1, false, false, true,
       false, false, false, true, M::none, {}},
      {"image and video: video, with its length", "x", {"image", "video 30s"}, {}, {}, 1, 1, false, false, false,
       false, false, false, false, M::video, 30},
      {"a negative length reads", "x", {"video -3"}, {}, {}, 1, 1, false, false, false, false, false, false, false,
       M::video, -3},
      {"minutes and a bare video give no length", "x", {"video 1m20s", "video"}, {}, {}, 1, 1, false, false, false,
       false, false, false, false, M::video, {}},
      {"a too-short entry is no medium", "x", {"imag", "vide"}, {}, {}, 1, 1, false, false, false, false, false,
       false, false, M::none, {}},
      {"image only", "x", {"image: a chart"}, {}, {}, 1, 1, false, false, false, false, false, false, false,
       M::image, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = post("x:1", "sam", c.text);
    p.media = c.media;
    p.card = c.card;
    p.quoted_handle = c.quoted;
    const auto f = skills::post_features(p);
    EXPECT_EQ(f.chars, c.chars);
    EXPECT_EQ(f.lines, c.lines);
    EXPECT_EQ(f.line_break, c.line_break);
    EXPECT_EQ(f.emoji, c.emoji);
    EXPECT_EQ(f.link_card, c.link_card);
    EXPECT_EQ(f.question, c.question);
    EXPECT_EQ(f.mention, c.mention);
    EXPECT_EQ(f.hashtag, c.hashtag);
    EXPECT_EQ(f.quote, c.quote);
    EXPECT_EQ(f.media, c.kind);
    EXPECT_EQ(f.video_seconds, c.seconds);
  }
}

TEST_F(SkillMeasure, SpreadsAndPercentages) {
  // Positions round to the nearest, halves up: of 4 values the median is at
  // position 2, p25 at round(0.75) = 1, p75 at round(2.25) = 2.
  struct SpreadCase {
    std::vector<int64_t> values, median_p25_p75;
  };
  const SpreadCase spreads[] = {
      {{4, 1, 3, 2}, {3, 2, 3}},
      {{10, 20}, {20, 10, 20}},
      {{5, 1, 4, 2, 3}, {3, 2, 4}},
      {{6, 1, 5, 2, 4, 3}, {4, 2, 5}},
  };
  for (const auto& c : spreads) {
    const auto a = skills::spread(c.values);
    EXPECT_EQ((std::vector<int64_t>{a.median, a.p25, a.p75}), c.median_p25_p75) << c.values.size();
  }
  const auto one = skills::spread({7});
  EXPECT_EQ((std::vector<int64_t>{one.median, one.p25, one.p75}), (std::vector<int64_t>{7, 7, 7}));
  const auto none = skills::spread({});
  EXPECT_EQ((std::vector<int64_t>{none.median, none.p25, none.p75}), (std::vector<int64_t>{0, 0, 0}));

  // Whole percentages with halves going up: 1 of 3, 1 of 2, 1 of 8.
  struct Case {
    size_t questions, n;
    int64_t pct;
  };
  for (const auto& c : {Case{1, 3, 33}, Case{1, 2, 50}, Case{1, 8, 13}, Case{0, 0, 0}}) {
    auto ps = posts(c.n);
    for (size_t i = 0; i < c.questions; ++i) ps[i].text += "?";
    EXPECT_EQ(skills::measure(ps).question_pct, c.pct) << c.questions << " of " << c.n;
  }

  // Authors count handles without regard to case.
  auto ps = posts(3);
  ps[1].handle = "SAM";
  ps[2].handle = "jo";
  EXPECT_EQ(skills::measure(ps).authors, 2u);
}

TEST_F(SkillMeasure, VideoLengthNoteOnlyWhenVideosShow) {
  // One video without a length among 201 posts rounds to 0%: no note; among
  // 100 it is 1%, and the note says the length was not measured.
  const std::string note = "Video length is not measured: no video showed its length.";
  for (size_t n : {201u, 100u}) {
    auto ps = posts(n);
    ps[0].media = {"video"};
    const auto s = skills::measure(ps);
    const bool noted = std::find(s.notes.begin(), s.notes.end(), note) != s.notes.end();
    EXPECT_EQ(noted, n == 100) << n;
    EXPECT_FALSE(s.median_video_seconds);
  }
  auto ps = posts(3);
  ps[0].media = {"video 40s"};
  ps[1].media = {"video 10s"};
  // Of two lengths the median is the upper one.
  EXPECT_EQ(skills::measure(ps).median_video_seconds, 40);
}

TEST_F(SkillMeasure, EngagementNeedsTwelvePostsWithFiveHundredViews) {
  // 11 rated posts (and others under 500 views or without views): no
  // numbers, no contrasts, and the note with 11.
  auto ps = posts(14);
  for (size_t i = 0; i < 11; ++i) rate(ps[i], static_cast<int64_t>(10 * (i + 1)));
  rate(ps[11], 100, 499);
  const auto eleven = skills::measure(ps);
  EXPECT_FALSE(eleven.engagement);
  EXPECT_FALSE(eleven.top_quarter);
  EXPECT_EQ(eleven.notes.front(),
            "Engagement is not measured: only 11 post(s) had 500+ views, and at least 12 are needed.");

  // A twelfth: a top quarter of 3 and a rest of 9. The best three posts
  // hold one video: 33% against 0%.
  rate(ps[11], 5, 500);
  ps[10].media = {"video"};
  const auto twelve = skills::measure(ps);
  ASSERT_TRUE(twelve.engagement);
  EXPECT_EQ(twelve.engagement->posts, 12u);
  // Rates 1, 1 (the 500-view post), 2, ... 11: as in the spreads, the
  // median is the upper middle (position round(5.5) = 6, 6%) and the 75th
  // percentile at position round(8.25) = 8 (8%).
  EXPECT_DOUBLE_EQ(twelve.engagement->median_pct, 6.0);
  EXPECT_DOUBLE_EQ(twelve.engagement->p75_pct, 8.0);
  ASSERT_TRUE(twelve.top_quarter);
  EXPECT_EQ(twelve.top_quarter->top, 3u);
  EXPECT_EQ(twelve.top_quarter->rest, 9u);
  ASSERT_EQ(twelve.top_quarter->contrasts.size(), 12u);
  const auto& video = twelve.top_quarter->contrasts[0];
  EXPECT_EQ(video.feature + " " + video.top + " " + video.rest, "video 33% 0%");
  EXPECT_EQ(twelve.top_quarter->contrasts[10].feature, "median length");
  EXPECT_EQ(twelve.top_quarter->contrasts[10].top, "29 characters");
  EXPECT_EQ(twelve.top_quarter->contrasts[11].top, "1");
}

TEST_F(SkillMeasure, RatesAreRoundedToTwoDecimalsAndTiesKeepTheirOrder) {
  // 2.679% is written 2.68; 2.67% itself stays 2.67 although a double holds
  // it a hair below.
  auto ps = posts(12);
  for (auto& p : ps) rate(p, 2679, 100000);
  EXPECT_DOUBLE_EQ(skills::measure(ps).engagement->median_pct, 2.68);
  for (auto& p : ps) rate(p, 267, 10000);
  EXPECT_DOUBLE_EQ(skills::measure(ps).engagement->median_pct, 2.67);
  // Equal rates: the earlier posts make the top quarter. Only the first
  // three have a question mark, so the top reads 100% and the rest 0%.
  for (size_t i = 0; i < 3; ++i) ps[i].text += "?";
  const auto stats = skills::measure(ps);
  const auto& q = stats.top_quarter->contrasts[6];
  EXPECT_EQ(q.feature + " " + q.top + " " + q.rest, "a question mark 100% 0%");
}

TEST_F(SkillMeasure, PostingPeakWrapsMidnight) {
  // Nine posts with an hour are not enough; day-only posts never count.
  auto ps = posts(12);
  const int64_t midnight = 1'740'960'000'000;  // Mon 3 Mar 2025, 00:00 UTC
  for (size_t i = 0; i < 9; ++i) {
    ps[i].posted_at = midnight + (i % 2 ? 10 : -50) * 60'000;  // 23:10 and 00:10
    ps[i].posted_precision = "minute";
  }
  ps[9].posted_at = midnight;
  ps[9].posted_precision = "day";
  EXPECT_FALSE(skills::measure(ps).timing);
  EXPECT_EQ(skills::measure(ps).notes.back(),
            "Posting time is not measured: only 9 post(s) have an exact hour, and at least 10 are needed.");

  // A tenth at 00:40: the window from 22:00 ties with the one from 23:00;
  // the first wins, loses its empty first hour, and reads 23:00–01:00.
  ps[10].posted_at = midnight + 40 * 60'000;
  ps[10].posted_precision = "hour";
  const auto t = skills::measure(ps).timing;
  ASSERT_TRUE(t);
  EXPECT_EQ(t->peak, "23:00\u201301:00 (10 of 10)");
  EXPECT_EQ(t->by_hour[23], 5u);
  EXPECT_EQ(t->by_hour[0], 5u);
  EXPECT_EQ(t->by_weekday[6], 5u);  // Sunday
  EXPECT_EQ(t->by_weekday[0], 5u);  // Monday

  // A single busy hour: h:00–(h+1):00.
  for (size_t i = 0; i < 11; ++i) {
    ps[i].posted_at = midnight + 9 * kHour;
    ps[i].posted_precision = "minute";
  }
  EXPECT_EQ(skills::measure(ps).timing->peak, "09:00\u201310:00 (11 of 11)");
}

TEST_F(SkillMeasure, MeasuredLinesAndThePostStatsLine) {
  auto ps = posts(12);
  for (size_t i = 0; i < 12; ++i) rate(ps[i], static_cast<int64_t>(i + 1) * 10);
  ps[0].text = "Line one\nline two #ship";
  ps[1].media = {"video 20s"};
  const auto lines = skills::measured_lines(skills::measure(ps));
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "12 posts by 1 author(s)");
  EXPECT_EQ(lines[2], "lines per post: median 1 (middle half 1\u20131); 8% use line breaks");
  EXPECT_EQ(lines[5], "media: none 92% \u00b7 image 0% \u00b7 video 8% (median video 20 seconds)");
  EXPECT_EQ(lines[7],
            "engagement rate, (likes + reposts + replies) / views, over the 12 posts with 500+ views: median 7.0%, "
            "75th percentile 9.0%");
  EXPECT_EQ(lines[8], "the top quarter by engagement (3 posts) against the rest (9 posts):");
  EXPECT_EQ(lines[9], "  - video: 0% of top posts vs 11% of the rest");
  EXPECT_EQ(lines[19], "  - median length: 29 characters in top posts vs 28 characters in the rest");
  EXPECT_EQ(lines.back(), "not measured: Posting time is not measured: only 0 post(s) have an exact hour, and at "
                          "least 10 are needed.");

  struct Case {
    const char* name;
    std::optional<int64_t> likes, reposts, replies, bookmarks, views;
    std::string want;
  };
  const Case cases[] = {
      {"no counts", {}, {}, {}, {}, {}, ""},
      {"under 500 views", 3, {}, 1, {}, 499, "3 likes \u00b7 1 replies \u00b7 499 views"},
      {"a rate of ten and more has no decimals", 100, 20, 5, 2, 1000,
       "100 likes \u00b7 20 reposts \u00b7 5 replies \u00b7 2 bookmarks \u00b7 1000 views \u00b7 engagement 12%"},
      {"one decimal from 1", 15, {}, {}, {}, 1000, "15 likes \u00b7 1000 views \u00b7 engagement 1.5%"},
      {"two below 1", 3, {}, {}, {}, 1000, "3 likes \u00b7 1000 views \u00b7 engagement 0.30%"},
  };
  for (const auto& c : cases) {
    auto p = post("x:1", "sam", "t");
    p.likes = c.likes;
    p.reposts = c.reposts;
    p.replies = c.replies;
    p.bookmarks = c.bookmarks;
    p.views = c.views;
    EXPECT_EQ(skills::stats_line(p), c.want) << c.name;
  }
}

TEST_F(SkillMeasure, StatsJsonHasEveryMemberAbsentOnesNull) {
  const auto j = skills::to_json(skills::measure(posts(2)));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"posts", "authors", "chars", "lines", "line_breaks_pct", "emoji_pct",
                                            "link_card_pct", "question_pct", "mention_pct", "hashtag_pct",
                                            "media_none_pct", "media_image_pct", "media_video_pct",
                                            "median_video_seconds", "quote_pct", "engagement", "top_quarter",
                                            "timing", "notes"}));
  EXPECT_TRUE(j["median_video_seconds"].is_null());
  EXPECT_TRUE(j["engagement"].is_null());
  EXPECT_TRUE(j["timing"].is_null());
}

}  // namespace
