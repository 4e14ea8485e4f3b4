// The skill's names and texts, and the checks on the model's reply: what
// is read, which bullets and sections stay, and why the others go.
#include <gtest/gtest.h>

#include "memory/skills/skills.h"

namespace {

TEST(SkillNames, SlugsAndIds) {
  struct Case {
    skills::Source source;
    std::string id;
  };
  const Case cases[] = {
      {{"style", "in/jane-doe", "", "linkedin"}, "style-in-jane-doe"},
      {{"style", "in_jane_doe", "", "x"}, "style-in-jane-doe"},  // the X handle shares the LinkedIn one's id
      {{"style", "in/../../x", "", "linkedin"}, "style-in-x"},
      {{"pattern", "col_1", "Hooks That Work!", ""}, "pattern-hooks-that-work"},
      {{"pattern", "col_2", "../../x", ""}, "pattern-x"},
      {{"pattern", "col_3f", "!!! \u65e5\u672c", ""}, "pattern-col-3f"},  // nothing Latin: the collection id
      {{"pattern", "col_4", "\u00c9T\u00c9 Caf\u00e9", ""}, "pattern-t-caf"},
      {{"voice", "", "", "x"}, "voice"},
      {{"voice", "linkedin", "", "linkedin"}, "voice-linkedin"},
      {{"taste", "linkedin", "", "linkedin"}, "taste-linkedin"},
      {{"style", std::string(60, 'a') + "-b", "", "x"}, "style-" + std::string(48, 'a')},
      {{"style", std::string(47, 'a') + "--b", "", "x"}, "style-" + std::string(47, 'a')},
  };
  for (const auto& c : cases) {
    const std::string id = skills::skill_id(c.source);
    EXPECT_EQ(id, c.id) << c.source.key << " / " << c.source.label;
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos);
  }
}

TEST(SkillNames, TextHelpers) {
  EXPECT_EQ(skills::yaml_quote(" Say \"hi\"\\\n\tthen  go "), "\"Say \\\"hi\\\"\\\\ then go\"");
  EXPECT_EQ(skills::shorten("one two three", 9), "one two\u2026");
  EXPECT_EQ(skills::shorten("abcdefghijkl", 5), "abcde\u2026");
  EXPECT_EQ(skills::shorten("caf\u00e9", 4), "caf\u00e9");
  EXPECT_EQ(skills::normalized_text("  Ship\tIT \n now "), "ship it now");
  for (const char* key : {"LinkedIn", " linkedin ", "LINKEDIN"}) EXPECT_EQ(skills::platform_of(key), "linkedin");
  for (const char* key : {"", "x", "linked in", "linkedin.com"}) EXPECT_EQ(skills::platform_of(key), "x");
}

TEST(SkillNames, VersionsOfFileNames) {
  struct Case {
    const char* name;
    std::optional<int64_t> version;
  };
  const Case cases[] = {
      {"SKILL.3.md", 3},   {"SKILL.-2.md", -2},      {"SKILL.+7.md", 7},  {"SKILL.10.md", 10},
      {"SKILL.md", {}},    {"SKILL..md", {}},        {"SKILL.x.md", {}},  {"skill.3.md", {}},
      {"SKILL.3.txt", {}}, {"SKILL.+-2.md", {}},     {"SKILL.+.md", {}},  {"SKILL.99999999999999999999.md", {}},
      {"SKILL. 3.md", {}}, {"SKILL.3\xff.md", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(skills::version_of_name(c.name), c.version) << c.name;
}

TEST(SkillNames, SourceRecords) {
  const skills::Source s{"style", "in/jane", "Jane on LinkedIn", "linkedin"};
  EXPECT_EQ(skills::source_text(s), R"({"kind":"style","key":"in/jane","label":"Jane on LinkedIn","platform":"linkedin"})");
  EXPECT_EQ(skills::source_from_text(skills::source_text(s))->label, "Jane on LinkedIn");
  struct Case {
    const char* text;
    std::string error;  // empty: reads, with an empty platform
  };
  const Case cases[] = {
      {R"({"kind":"voice","key":"","label":"x"})", ""},
      {R"({"kind":"voice","label":"x","extra":1})", "missing field `key`"},
      {R"({"key":"","label":"x"})", "missing field `kind`"},
      {R"({"kind":"voice","kind":"taste","key":"","label":"x"})", "duplicate field `kind`"},
      {R"({"kind":5,"key":"","label":"x"})", "invalid type: integer `5`, expected a string"},
      {R"(["voice"])", "invalid type: sequence, expected struct Source"},
      {R"("voice")", "invalid type: string \"voice\", expected struct Source"},
  };
  for (const auto& c : cases) {
    auto r = skills::source_from_text(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->platform, "");
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_FALSE(skills::source_from_text(R"({"kind":"voice","key":"","label":"x"} x)"));
}

TEST(SkillReply, CitationsAreStrippedAndResolved) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case strip[] = {
      {"Open with the number (P3, P7).", "Open with the number."},
      {"Lists win [P1 and P2; P4] , mostly", "Lists win, mostly"},
      {"Ask a question P12 at the end", "Ask a question at the end"},
      {"Keep (P2/P3) short ( ) lines", "Keep short lines"},
      {", leading and trailing P1 ;", "leading and trailing"},
      {"Pricing P3a and xP3 stay", "Pricing P3a and xP3 stay"},
  };
  for (const auto& c : strip) EXPECT_EQ(skills::strip_citations(c.text), c.want) << c.text;

  const std::map<std::string, std::string> tokens = {
      {"P1", "x:1"}, {"P2", "x:2"}, {"P3", "x:3"}, {"P4", "x:4"}, {"P5", "x:5"}};
  using V = std::vector<std::string>;
  EXPECT_EQ(skills::cited_posts(R"(["P2","P9","P2"])", tokens), V{"x:2"});
  EXPECT_EQ(skills::cited_posts(R"("see P4 and P1")", tokens), (V{"x:4", "x:1"}));
  EXPECT_EQ(skills::cited_posts("[4,1]", tokens), V{});
  EXPECT_EQ(skills::cited_posts(R"(["p3","P3a"])", tokens), V{});
}

// A reply with the given sections (each a title and bullets of text and
// evidence), with material holding the numbers "40" and "12 words".
class Verifying : public ::testing::Test {
 protected:
  skills::Material material{"MEASURED\n- emoji: 40 posts\nP1 P2 P3 P4 P5 P6 P7\n",
                            {{"P1", "x:1"}, {"P2", "x:2"}, {"P3", "x:3"}, {"P4", "x:4"}, {"P7", "x:7"}}};

  static nlohmann::json bullet(const std::string& text, nlohmann::json evidence = {"P1"}) {
    return {{"text", text}, {"evidence", std::move(evidence)}};
  }
  static std::string reply(const nlohmann::json& sections, const std::string& name = "Crisp voice") {
    return nlohmann::json{{"name", name}, {"description", "Use when drafting"}, {"sections", sections}}.dump();
  }
};

TEST_F(Verifying, WhatIsReadAndWhatFailsTheCompile) {
  const std::string good = reply({{{"title", "Hooks"}, {"bullets", {bullet("Open with a claim")}}}});
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads, with one section
  };
  const Case cases[] = {
      {"plain", good, ""},
      {"in prose", "Here you go:\n" + good + "\nHope it helps!", ""},
      {"in a fence", "```json\n" + good + "\n```", ""},
      {"no object", "I cannot do that.",
       "The model's answer could not be read as a skill: The text is not valid JSON: "},
      {"braces the wrong way", "} nothing {", "The model's answer could not be read as a skill: "},
      {"sections of the wrong type", R"({"sections":[1]})",
       "The model's answer could not be read as a skill: invalid type: integer `1`, expected struct RawSection"},
      {"bullets of the wrong type", R"({"sections":[{"title":"A","bullets":["x"]}]})",
       "The model's answer could not be read as a skill: invalid type: string \"x\", expected struct RawBullet"},
      {"a title twice", R"({"sections":[{"title":"A","title":"B"}]})",
       "The model's answer could not be read as a skill: duplicate field `title`"},
      {"no sections", R"({"name":"x"})", "Nothing the model wrote survived the checks (0 dropped): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = skills::verify(c.text, material);
    if (c.error.empty()) {
      ASSERT_TRUE(v) << v.error();
      ASSERT_EQ(v->sections.size(), 1u);
      EXPECT_EQ(v->sections[0].bullets[0].evidence, std::vector<std::string>{"x:1"});
    } else {
      ASSERT_FALSE(v);
      EXPECT_TRUE(v.error().starts_with(c.error)) << v.error();
    }
  }
}

TEST_F(Verifying, BulletsThatGoAndWhy) {
  const std::string twelve = "\"one two three four five six seven eight nine ten eleven twelve\"";
  const std::string thirteen = "\u201Cone two three four five six seven eight nine ten eleven twelve thirteen\u201D";
  auto v = skills::verify(
      reply({{{"title", "Hooks:"},
              {"bullets",
               {bullet("Open with the number (P3, P7).", {"P3", "P7"}),
                bullet("Cite as text", "P3 and P7"),
                bullet("Made up token", {"P99"}),
                bullet("Not evidenced", nullptr),
                bullet("Say 40% of the time", {"P1"}),
                bullet("Use 40 emoji", {"P2"}),
                bullet("Short quote " + twelve, {"P4"}),
                bullet("Long quote " + thirteen, {"P4"}),
                bullet("  ", {"P1"})}}},
             {{"title", "Structure"},
              {"bullets",
               {bullet("USE  40 emoji", {"P1"}), bullet("ba"), bullet("bb"), bullet("bc"), bullet("bd"),
                bullet("be"), bullet("bf"), bullet("bg"), bullet("bh")}}}}),
      material);
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->sections.size(), 2u);
  const auto& hooks = v->sections[0];
  EXPECT_EQ(hooks.name, "Hooks");
  std::vector<std::string> kept;
  for (const auto& b : hooks.bullets) kept.push_back(b.text);
  EXPECT_EQ(kept, (std::vector<std::string>{"Open with the number.", "Cite as text", "Use 40 emoji",
                                            "Short quote " + twelve}));
  EXPECT_EQ(hooks.bullets[0].evidence, (std::vector<std::string>{"x:3", "x:7"}));
  EXPECT_EQ(hooks.bullets[1].evidence, (std::vector<std::string>{"x:3", "x:7"}));
  // The repeat of "Use 40 emoji" in another section goes silently; the
  // eighth kept bullet meets the cap.
  EXPECT_EQ(v->sections[1].bullets.size(), 7u);
  EXPECT_EQ(v->sections[1].bullets[0].text, "ba");
  EXPECT_EQ(v->dropped, (std::vector<std::string>{
                            "[Hooks] \"Made up token\": cites no post it was shown",
                            "[Hooks] \"Not evidenced\": cites no post it was shown",
                            "[Hooks] \"Say 40% of the time\": states 40%, which was never measured",
                            "[Hooks] \"Long quote " + thirteen + "\": quotes 13 words, a whole sentence used as a template",
                            "[Structure] \"bh\": beyond the 7-bullet cap",
                        }));
}

TEST_F(Verifying, SectionsThatGoAndWhy) {
  nlohmann::json sections = nlohmann::json::array();
  for (const char* t : {"Measured:", "HOW TO USE THIS SKILL", "", "Voice", "voice", "Empty", "A", "B"})
    sections.push_back({{"title", t}, {"bullets", {bullet(std::string("about ") + t)}}});
  sections[5]["bullets"] = {bullet("no evidence", nlohmann::json::array())};
  sections.push_back({{"title", "Ninth"}, {"bullets", {bullet("late")}}});
  auto v = skills::verify(reply(sections, "Top 9 moves"), material);
  ASSERT_TRUE(v) << v.error();
  std::vector<std::string> names;
  for (const auto& s : v->sections) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Voice", "A", "B"}));
  EXPECT_EQ(v->name, "");
  EXPECT_EQ(v->dropped, (std::vector<std::string>{
                            "the name \"Top 9 moves\": states 9, which was never measured",
                            "section \"Measured\": code writes that one",
                            "section \"HOW TO USE THIS SKILL\": code writes that one",
                            "a section without a title",
                            "section \"voice\": a second section by that name",
                            "[Empty] \"no evidence\": cites no post it was shown",
                            "section \"Ninth\": beyond the 8-section cap",
                        }));
}

TEST_F(Verifying, NothingSurvivingListsEveryReason) {
  auto v = skills::verify(reply({{{"title", "Hooks"}, {"bullets", {bullet("a", nullptr), bullet("b", "none")}}}}),
                          material);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(),
            "Nothing the model wrote survived the checks (2 dropped): [Hooks] \"a\": cites no post it was shown; "
            "[Hooks] \"b\": cites no post it was shown");
}

}  // namespace
