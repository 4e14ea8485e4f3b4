// The posts and skills tools: found posts as the model reads them, the
// no-posts sentences, the built-in posting guides and the user's skills.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "assistant/posts_tools.h"
#include "core/text.h"
#include "storage/skills/skills.h"
#include "support/temp_home.h"
#include "storage/notes/notes.h"
#include "tools_fixture.h"
#include "writing/posting_guides.h"

namespace {

using json = nlohmann::json;
using tools_test::ToolsTest;

social::StoredPost x_post(std::string text) {
  social::StoredPost p;
  p.platform = "x";
  p.handle = "ann";
  p.author = "Ann Lee";
  p.text = std::move(text);
  p.url = "https://x.com/ann/status/1";
  p.likes = 12;
  p.replies = 3;
  return p;
}

TEST(PostsAnswer, SaysWhichPlatformAndPlaceFoundNothing) {
  struct Case {
    std::optional<std::string> platform;
    std::string where;
    std::string want;
  };
  const std::string tail = ". Nimbo only knows posts the user scrolled past in Chrome.";
  const Case cases[] = {
      {"linkedin", "bookmarks", "No posts on LinkedIn match that in bookmarks" + tail},
      {std::nullopt, "all", "No posts on X or LinkedIn match that" + tail},
      {"x", "", "No posts on X match that" + tail},
      {"x", "Reading list", "No posts on X match that in Reading list" + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_tools::posts_answer({}, c.platform, c.where), c.want);
}

TEST(PostsAnswer, EachPostOnItsLinesWithOneMarkAndItsTextCut) {
  // An X post of 1,000 characters with line breaks and an emoji across the
  // 400th character: 400 whole characters on one line.
  std::string long_text = std::string(398, 'a') + "\n😀" + std::string(599, 'b');
  auto own = x_post(long_text);
  own.is_mine = true;
  own.liked = true;
  own.bookmarked = true;
  own.views = 900;
  own.posted_at = memory_test::kNow;

  social::StoredPost in;
  in.platform = "linkedin";
  in.author = "Bo Park";
  in.headline = "CTO at Acme";
  in.text = std::string(700, 'c');
  in.url = "https://www.linkedin.com/feed/update/1";
  in.bookmarked = true;
  in.liked = true;

  auto liked = x_post("short\r\nline");
  liked.liked = true;

  const std::string day = storage::day_label(memory_test::kNow);
  const std::string want =
      "- @ann (Ann Lee) " + day + " · 12 likes, 3 replies, 900 views · their own post\n  \"" + std::string(398, 'a') +
      " 😀\"\n  https://x.com/ann/status/1\n"
      "- LinkedIn · Bo Park (CTO at Acme)  · 0 reactions, 0 comments · they saved it\n  \"" +
      std::string(600, 'c') +
      "\"\n"
      "- @ann (Ann Lee)  · 12 likes, 3 replies, 0 views · they liked it\n  \"short  line\"\n  https://x.com/ann/status/1";
  EXPECT_EQ(memory_tools::posts_answer({own, in, liked}, std::nullopt, "all"), want);

  in.bookmarked = false;
  auto reacted = memory_tools::posts_answer({in}, "linkedin", "all");
  EXPECT_NE(reacted.find("comments · they reacted to it\n"), std::string::npos) << reacted;
  auto bookmarked = x_post("b");
  bookmarked.bookmarked = true;
  EXPECT_NE(memory_tools::posts_answer({bookmarked}, "x", "all").find("views · they bookmarked it\n"),
            std::string::npos);
}

TEST_F(ToolsTest, PostSearchOnAnEmptyStoreFindsNothingAndDraftingNeedsABackEnd) {
  const std::string tail = " match that. Nimbo only knows posts the user scrolled past in Chrome.";
  EXPECT_EQ(run("search_x_posts", {{"query", "pricing"}, {"platform", "LinkedIn"}}), "No posts on LinkedIn" + tail);
  EXPECT_EQ(run("draft_x_post", {{"topic", "  "}}), "draft_x_post needs a topic.");
  unsetenv("OPENAI_API_KEY");
  EXPECT_EQ(run("draft_x_post", {{"topic", "pricing"}, {"skills", {"voice", 3}}, {"thread", true}}),
            "Could not draft that: not signed in, so draft cannot run -- sign in under Settings");
  // Reading posts is allowed to callers that only read; drafting is not.
  EXPECT_EQ(run("search_x_posts", json::object(), memory_tools::Caller::Relay), "No posts on X or LinkedIn" + tail);
  EXPECT_EQ(run("draft_x_post", {{"topic", "pricing"}}, memory_tools::Caller::Relay),
            "draft_x_post is not available here: only the user's own request may change things.");
}

TEST_F(ToolsTest, TypedDraftingAsksAboutTheTopicOnTheNamedPlatform) {
  server.set_responder([](const testsupport::RecordedRequest& req) -> std::optional<testsupport::Reply> {
    if (req.header("x-nimbo-purpose") != "draft") return std::nullopt;
    return testsupport::Reply::json(
        200, memory_test::chat_reply(R"({"drafts":[{"angle":"a","parts":["Pricing, plainly."]}]})"));
  });
  const std::string reply = run("draft_x_post", {{"topic", "pricing"}, {"platform", "LinkedIn"}});
  EXPECT_TRUE(reply.starts_with("Three drafts for LinkedIn about \"pricing\"")) << reply;
  std::string user;
  for (const auto& r : server.requests())
    if (r.header("x-nimbo-purpose") == "draft") user = json::parse(r.body)["messages"][1]["content"];
  EXPECT_TRUE(user.starts_with("WHAT THEY WANT TO SAY, IN THEIR WORDS: pricing\nPLATFORM: LinkedIn\n")) << user;
}

// The body the tool shows of a guide: after the front matter, before the
// sources.
std::string guide_body(std::string_view platform) {
  std::string doc(drafts::posting_guide(platform));
  doc = doc.substr(0, doc.find("\n## Sources"));
  return text::trim(doc.substr(doc.find("\n---\n") + 5));
}

TEST_F(ToolsTest, StudioSkillShowsAGuideForAnyGuideNameAndListsTheSkills) {
  const std::string x = guide_body("x"), linkedin = guide_body("linkedin");
  ASSERT_TRUE(x.starts_with("# Posting on X\n"));
  ASSERT_TRUE(linkedin.starts_with("# Posting on LinkedIn\n"));
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"LinkedIn guide", linkedin},
      {"guide", x},
      {"Posting on X", x},
      {"  POSTING ON linkedin ", linkedin},
      {"the guide of my voice skill", x},
      {"", "The user's Studio skills:\n"
           "- Posting on X (built-in guide): what X's ranking rewards and punishes, each rule marked by its evidence.\n"
           "- Posting on LinkedIn (built-in guide): what LinkedIn's feed rewards and punishes, each rule marked by its "
           "evidence."},
      {"my voice", "No Studio skill by that name. Call studio_skill with no name to list them."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run("studio_skill", {{"name", c.name}}), c.want);
  }
  EXPECT_EQ(run("studio_skill", {{"name", 5}}), cases[5].want);
  EXPECT_EQ(x.find("## Sources"), std::string::npos);
}

TEST_F(ToolsTest, StudioSkillFindsACompiledSkillAndReadsItsFile) {
  testsupport::TempHome home;
  ASSERT_TRUE(storage::upsert_skill(store, "voice", "voice", "Crisp", "voice",
                                    R"({"kind":"voice","key":"","label":"your own posts on X","platform":"x"})", 3,
                                    40, memory_test::kNow));
  testsupport::write_file(skills::root_dir() / "voice" / "SKILL.md", "---\nname: voice\n---\nShort lines.");
  ASSERT_TRUE(storage::upsert_skill(store, "odd", "style", "Odd one", "../odd", "{}", 1, 5, memory_test::kNow - 1));
  EXPECT_TRUE(run("studio_skill", json::object())
                  .ends_with("\n- Crisp (voice): learned from 40 posts, your own posts on X\n- Odd one (style): "
                             "learned from 5 posts, "));
  EXPECT_EQ(run("studio_skill", {{"name", "My voice"}}), "Crisp (voice skill, version 3):\nShort lines.");
  EXPECT_EQ(run("studio_skill", {{"name", "odd one"}}), "The skill \"odd\" names an unexpected folder.");
}

TEST(StudioSkill, ASkillShowsItsBodyAfterTheFrontMatterCutTo7000Characters) {
  skills::SkillInfo skill;
  skill.id = "voice";
  skill.name = "My voice";
  skill.kind = "voice";
  skill.version = 3;
  const std::string plain(20'000, 'w');
  EXPECT_EQ(memory_tools::skill_answer(skill, plain), "My voice (voice skill, version 3):\n" + std::string(7'000, 'w'));
  EXPECT_EQ(memory_tools::skill_answer(skill, "---\nname: my-voice\n---\nShort lines.\n---\nExamples"),
            "My voice (voice skill, version 3):\nShort lines.");
  // The cut counts characters and keeps the last one whole; bad bytes are
  // made valid first.
  const std::string emoji = std::string(6'999, 'w') + "😀tail\xff";
  EXPECT_EQ(memory_tools::skill_answer(skill, emoji), "My voice (voice skill, version 3):\n" + std::string(6'999, 'w') + "😀");
  EXPECT_EQ(memory_tools::skill_answer(skill, "ab\xff"), "My voice (voice skill, version 3):\nab\xEF\xBF\xBD");
}

TEST(PostingGuides, KeepTheirLayoutAndEndEveryRuleWithItsEvidence) {
  struct Case {
    std::string platform, name, title;
    std::vector<std::string> labels, sections;
    size_t numbered, weights;
  };
  const Case cases[] = {
      {"x", "posting-on-x", "Posting on X", {"code", "official", "study", "practice"},
       {"How X ranks a post", "Writing a post", "Replying", "Account", "What to measure"}, 14, 14},
      {"linkedin", "posting-on-linkedin", "Posting on LinkedIn", {"engineering", "official", "study", "practice"},
       {"How LinkedIn ranks a post", "Writing a post", "Commenting", "When to post", "What to measure"}, 11, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    const std::string doc(drafts::posting_guide(c.platform));
    std::istringstream in(doc);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], "---");
    EXPECT_EQ(lines[1], "name: " + c.name);
    EXPECT_TRUE(lines[2].starts_with("description: \"What ") && lines[2].ends_with(" post.\"")) << lines[2];
    EXPECT_EQ(lines[3], "kind: guide");
    EXPECT_EQ(lines[4], "checked: 2026-10-07");
    EXPECT_EQ(lines[5], "---");
    EXPECT_EQ(lines[7], "# " + c.title);
    EXPECT_NE(lines[9].find("The writer's own numbers beat everything here. If their own posts show something "
                            "different, believe their posts."),
              std::string::npos);
    for (const auto& label : c.labels) EXPECT_NE(lines[9].find("**" + label + "**"), std::string::npos) << label;

    // Every rule, numbered or not, and every sentence outside the weight
    // table ends with one of the guide's evidence labels in italics.
    std::vector<std::string> sections;
    bool in_sources = false;
    size_t numbered = 0, weights = 0, sources = 0;
    for (size_t i = 10; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l.empty()) continue;
      if (l.starts_with("## ")) {
        in_sources = l.starts_with("## Sources");
        if (!in_sources) sections.push_back(l.substr(3));
        else EXPECT_EQ(l, "## Sources (2026-10-07)");
        continue;
      }
      if (in_sources) {
        EXPECT_TRUE(l.starts_with("- ")) << l;
        ++sources;
        continue;
      }
      if (l.starts_with("|")) {
        weights += !l.starts_with("| action") && !l.starts_with("|---");
        continue;
      }
      numbered += std::regex_search(l, std::regex("^\\d+\\. "));
      const size_t star = l.rfind(" *");
      ASSERT_NE(star, std::string::npos) << l;
      const std::string label = l.substr(star + 2, l.size() - star - 3);
      EXPECT_TRUE(l.ends_with("*") && std::ranges::find(c.labels, label) != c.labels.end()) << l;
    }
    EXPECT_EQ(sections, c.sections);
    EXPECT_EQ(numbered, c.numbered);
    EXPECT_EQ(weights, c.weights);
    EXPECT_EQ(sources, 11u);
    EXPECT_TRUE(doc.ends_with("\n"));
  }
  EXPECT_EQ(drafts::posting_guide("anything"), drafts::posting_guides()[0].text);
}

}  // namespace
