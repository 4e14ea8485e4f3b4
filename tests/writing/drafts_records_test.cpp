// Post drafting's records and text rules: the strict reply readers, the
// JSON the pages receive, thread parts, list items, best posts, the source
// split, clipping and the checklist.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/platform_key.h"
#include "writing/drafts/drafts.h"

namespace {

using drafts::Check;

TEST(DraftReplies, ReadStrictlyBetweenTheOuterBraces) {
  std::string deep;
  for (int i = 0; i < 130; ++i) deep += "[";
  for (int i = 0; i < 130; ++i) deep += "]";
  struct Case {
    std::string reply;
    bool readable;
    size_t drafts;
  } cases[] = {
      {R"({"drafts":[{"angle":"a","parts":["p"]}]})", true, 1},
      {"```json\n{\"drafts\":[{\"parts\":[\"p\"]},{\"text\":\"t\"}]}\n```", true, 2},
      {"Here you go: {\"drafts\":[]} hope it helps", true, 0},
      {R"({"drafts":[{"parts":["a"]}]} {"drafts":[]})", false, 0},     // two objects
      {R"({"drafts":[{"angle":"a","angle":"b"}]})", false, 0},          // a key twice
      {R"({"drafts":[{"media":null}]})", false, 0},                     // null is a wrong type
      {R"({"drafts":[{"parts":"one"}]})", false, 0},                    // a text where a list belongs
      {R"({"drafts":[{"parts":[1]}]})", false, 0},
      {R"({"drafts":{}})", false, 0},
      {R"({"other":1,"drafts":[{"extra":{"x":[1]}}]})", true, 1},       // unknown keys are skipped
      {"{\"drafts\":[],\"x\":" + deep + "}", false, 0},
      {"no json at all", false, 0},
  };
  for (const auto& c : cases) {
    auto set = drafts::read_raw_set(c.reply);
    EXPECT_EQ(set.has_value(), c.readable) << c.reply;
    if (set) {
      EXPECT_EQ(set->drafts.size(), c.drafts) << c.reply;
    }
  }
  auto set = drafts::read_raw_set(R"({"drafts":[{"text":"only text"}]})");
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->drafts[0].parts.empty());
  EXPECT_EQ(set->drafts[0].text, "only text");
  EXPECT_EQ(set->drafts[0].first_reply, "");

  EXPECT_TRUE(drafts::verify_assist::read_raw_assist(R"({"suggestions":[{"text":"a","why":"b"}]})"));
  EXPECT_FALSE(drafts::verify_assist::read_raw_assist(R"({"suggestions":[{"text":"a","text":"b"}]})"));
  EXPECT_FALSE(drafts::verify_assist::read_raw_assist(R"({"suggestions":[{"why":7}]})"));
}

TEST(DraftRecords, WriteEveryKeyInOrderWithNullsPresent) {
  drafts::MyPost unmeasured{.id = "x:1", .url = "u", .text = "t"};
  EXPECT_EQ(drafts::to_json(unmeasured).dump(),
            R"({"id":"x:1","url":"u","text":"t","posted_at":null,"views":null,"likes":null,"replies":null,)"
            R"("reposts":null,"bookmarks":null,"views_at_hour":null,"replies_at_hour":null,"rate":null,)"
            R"("vs_usual":null,"measured_by":"","draft_topic":null})");
  drafts::MyPost odd = unmeasured;
  odd.rate = std::numeric_limits<double>::infinity();
  odd.vs_usual = std::nan("");
  EXPECT_TRUE(drafts::to_json(odd)["rate"].is_null());
  EXPECT_TRUE(drafts::to_json(odd)["vs_usual"].is_null());

  drafts::Draft d{.id = "dr_0123456789ab", .angle = "a", .parts = {"p"}, .checks = {{"L", true, "n"}}, .chars = 1};
  EXPECT_EQ(drafts::to_json(d).dump(),
            R"({"id":"dr_0123456789ab","angle":"a","parts":["p"],"first_reply":"","media":"","uses":"",)"
            R"("checks":[{"label":"L","ok":true,"note":"n"}],"chars":1,"status":"draft","final_text":null,)"
            R"("platform":"x"})");
  drafts::DraftGroup g{.topic = "t", .platform = "x", .created_at = 5, .origin = "studio"};
  EXPECT_EQ(drafts::to_json(g).dump(),
            R"({"topic":"t","platform":"x","created_at":5,"origin":"studio","skills":[],"posted_at":null,"drafts":[]})");
  drafts::Written w{.topic = "t", .platform = "x"};
  EXPECT_EQ(drafts::to_json(w).dump(),
            R"({"topic":"t","platform":"x","drafts":[],"post_time":{"headline":"","why":"","source":"","warn":null},)"
            R"("checked_against":0,"dropped":[]})");
}

TEST(DraftRecords, RowsReadBackWithFreshChecks) {
  storage::DraftRow row{.id = "dr_1", .topic = "t", .created_at = 9, .parts = R"(["Hello there?","two"])",
                        .status = "draft"};
  auto stored = drafts::draft_from_row(row);
  EXPECT_EQ(stored.draft.platform, "x");  // a missing platform is X
  EXPECT_EQ(stored.draft.checks.size(), 5u);
  EXPECT_EQ(stored.draft.chars, 15);
  EXPECT_EQ(stored.origin, "studio");
  row.parts = "not json";
  row.platform = "linkedin";
  stored = drafts::draft_from_row(row);
  EXPECT_TRUE(stored.draft.parts.empty());
  ASSERT_EQ(stored.draft.checks.size(), 6u);
  EXPECT_FALSE(stored.draft.checks[0].ok);
}

TEST(DraftText, ThreadPartsAndListItems) {
  struct Parts {
    std::string text;
    std::vector<std::string> parts;
  } parts[] = {
      {"a\n---\n   \n---\nb", {"a", "b"}},
      {"a\n---\n\n---\nb", {"a", "b"}},
      {"  one post  ", {"one post"}},
      {"  \n ", {}},
      {"a\n--\nb", {"a\n--\nb"}},
  };
  for (const auto& c : parts) EXPECT_EQ(drafts::thread_parts(c.text), c.parts) << c.text;

  struct Items {
    std::string text;
    size_t count;
  } items[] = {
      {"1. a\n12) b\n1.5 c\n  - d\n* e\n\u2022 f", 6},
      {"123. a\n-b\na) c\n. d\n*e", 0},
      {"- a\r\n- b\r\n", 2},
  };
  for (const auto& c : items) EXPECT_EQ(drafts::list_items_in(c.text), c.count) << c.text;
  EXPECT_EQ(drafts::longest_piece({"  ab ", "\u00e9\u00e9\u00e9"}), 3u);
  EXPECT_EQ(drafts::longest_piece({}), 0u);
}

TEST(DraftText, BestPostsByLiftStable) {
  auto post = [](std::string id, std::optional<double> lift) { return drafts::MyPost{.id = id, .vs_usual = lift}; };
  auto ids = [](const std::vector<drafts::MyPost>& posts) {
    std::vector<std::string> out;
    for (const auto& p : posts) out.push_back(p.id);
    return out;
  };
  EXPECT_EQ(ids(drafts::best_posts_on({post("a", 1.1), post("b", 1.2), post("c", 2.5), post("d", std::nullopt)})),
            (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(ids(drafts::best_posts_on({post("a", 3.0), post("b", 2.0), post("c", 2.0), post("d", 1.5)})),
            (std::vector<std::string>{"a", "b", "c"}));
}

TEST(DraftText, PlatformProceduresFollowScopeAndKind) {
  auto p = [](std::string id, std::string kind, std::string scope) {
    procedural::Procedure out;
    out.id = id;
    out.kind = kind;
    out.scope = scope;
    return out;
  };
  const std::vector<procedural::Procedure> all = {p("s", "style", ""),          p("pref", "preference", ""),
                                                  p("li", "preference", " LinkedIn "), p("x", "style", "X.com"),
                                                  p("tw", "preference", "twitter"), p("r", "routine", "x")};
  auto ids = [](const std::vector<procedural::Procedure>& list) {
    std::vector<std::string> out;
    for (const auto& q : list) out.push_back(q.id);
    return out;
  };
  EXPECT_EQ(ids(drafts::platform_procedures(all, true, 10)), (std::vector<std::string>{"s", "li"}));
  EXPECT_EQ(ids(drafts::platform_procedures(all, false, 10)), (std::vector<std::string>{"s", "x", "tw"}));
  EXPECT_EQ(ids(drafts::platform_procedures(all, false, 2)), (std::vector<std::string>{"s", "x"}));
}

TEST(DraftText, SourceSplitAndClip) {
  struct Case {
    std::string text;
    std::string words;
    std::optional<std::string> source;
  } cases[] = {
      {"  my idea\nsecond line ", "my idea\nsecond line", std::nullopt},
      {"Thoughts on this:\nline one\nline two", "Thoughts on this", "line one\nline two"},
      {std::string(401, 'a'), "", std::string(401, 'a')},
      {std::string(241, 'b') + "\nx\ny", "", std::string(241, 'b') + "\nx\ny"},
  };
  for (const auto& c : cases) {
    auto s = drafts::split_source(c.text);
    EXPECT_EQ(s.words, c.words) << c.text;
    EXPECT_EQ(s.source, c.source) << c.text;
  }
  EXPECT_EQ(drafts::clip_text("   a  \t\n  b   ", 10), "a b");
  EXPECT_EQ(drafts::clip_text("abcdefghijkl", 10), "abcdefghij\u2026");
  EXPECT_EQ(drafts::clip_text("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");  // characters, not bytes
  EXPECT_EQ(drafts::platform_key(" LinkedIn "), "linkedin");
  EXPECT_EQ(drafts::platform_key("twitter"), "x");
}

TEST(DraftChecks, MeasuresOfTheText) {
  struct Link {
    std::string word;
    bool link;
  } links[] = {{"example.com", true}, {"see (www.site)", true}, {"https://x", true}, {"(quillet.io)", true},
               {"e.g.", false},       {"Example.COM", false},   {"a.com", false},     {"2.0", false},
               {"end.", false},       {"htt", false}, {"word.", false}};
  for (const auto& c : links) EXPECT_EQ(drafts::has_link(c.word), c.link) << c.word;
  EXPECT_EQ(drafts::hashtag_count("#a #1 # ## #\u00e9t\u00e9 word#x"), 3u);
  EXPECT_EQ(drafts::opening({"\n  Two. Sentences here."}), "Two.");
  EXPECT_EQ(drafts::opening({"Version 2.0 ships today"}), "Version 2.0 ships today");
  EXPECT_EQ(drafts::opening({}), "");
}

TEST(DraftChecks, FixedListsPerPlatform) {
  auto labels = [](const std::vector<Check>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.label);
    return out;
  };
  EXPECT_EQ(labels(drafts::checks({"a"}, "x")),
            (std::vector<std::string>{"Hook in the first line", "Something to reply to", "No hashtags",
                                      "No link in the post", "Fits in one post"}));
  EXPECT_EQ(labels(drafts::checks({"a"}, "LinkedIn")),
            (std::vector<std::string>{"Opening before the fold", "Something real to answer", "Three hashtags at most",
                                      "No link in the post", "Fits in a post", "Short paragraphs"}));

  auto thread = drafts::checks({"One?", std::string(281, 'w'), "three"}, "x");
  EXPECT_EQ(thread[4].label, "Each part fits in a post");
  EXPECT_FALSE(thread[4].ok);
  EXPECT_EQ(thread[4].note, "281 characters; over 280 needs Premium");

  auto empty_x = drafts::checks({}, "x");
  EXPECT_FALSE(empty_x[0].ok);
  EXPECT_EQ(empty_x[0].note, "readers decide to stop or scroll on it");
  EXPECT_TRUE(empty_x[4].ok);
  EXPECT_EQ(empty_x[4].note, "0 of 280 characters");
  // Only X keeps the passing note for an empty opening; LinkedIn's failing
  // note counts the empty sentence.
  auto empty_li = drafts::checks({}, "linkedin");
  EXPECT_FALSE(empty_li[0].ok);
  EXPECT_EQ(empty_li[0].note, "the first sentence is 0 characters; a phone shows about 140 before \"\u2026see more\"");

  auto tags = drafts::checks({"Four #a #b #c #d"}, "linkedin");
  EXPECT_FALSE(tags[2].ok);
  EXPECT_EQ(tags[2].note, "4 hashtags; they no longer add reach");
  auto long_open = drafts::checks({std::string(111, 'o') + ". Rest"}, "x");
  EXPECT_FALSE(long_open[0].ok);
  EXPECT_EQ(long_open[0].note, "the opening is 112 characters; readers decide there");
  auto paragraph = drafts::checks({"Short.\n\n" + std::string(301, 'p')}, "linkedin");
  EXPECT_FALSE(paragraph[5].ok);
  EXPECT_EQ(paragraph[5].note, "one paragraph is 301 characters; most people read on a phone");
}

}  // namespace
