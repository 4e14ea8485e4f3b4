// Meeting summaries cut into blocks: headings, paragraphs, bullet lists with
// bold runs, the bullets that repeat the user's notes, and their JSON.
#include "core/summary_md.h"

#include <gtest/gtest.h>

namespace {

std::string blocks_json(std::string_view summary, std::string_view notes = "") {
  auto blocks = summary_md::parse(summary);
  summary_md::mark_mine(blocks, notes);
  return jsonx::dump(summary_md::to_json(blocks));
}

TEST(SummaryBlocks, TheirJson) {
  struct Case {
    std::string summary, notes, json;
  };
  const Case cases[] = {
      {"", "", "[]"},
      {" \n\r\n\t\n", "", "[]"},
      {"## Decisions\n- **Deck** goes out Friday", "",
       R"([{"kind":"heading","text":"Decisions"},{"kind":"bullets","items":[{"spans":[{"kind":"strong","text":"Deck"},)"
       R"({"kind":"text","text":" goes out Friday"}],"depth":0,"mine":false}]}])"},
      {"## Decisions\n- **Deck** goes out Friday", "notes\n* deck goes  out friday",
       R"([{"kind":"heading","text":"Decisions"},{"kind":"bullets","items":[{"spans":[{"kind":"strong","text":"Deck"},)"
       R"({"kind":"text","text":" goes out Friday"}],"depth":0,"mine":true}]}])"},
      {"- a\n  - b\n\t- c\n \t- d\n - e", "",
       R"([{"kind":"bullets","items":[{"spans":[{"kind":"text","text":"a"}],"depth":0,"mine":false},)"
       R"({"spans":[{"kind":"text","text":"b"}],"depth":1,"mine":false},)"
       R"({"spans":[{"kind":"text","text":"c"}],"depth":0,"mine":false},)"
       R"({"spans":[{"kind":"text","text":"d"}],"depth":1,"mine":false},)"
       R"({"spans":[{"kind":"text","text":"e"}],"depth":0,"mine":false}]}])"},
      {"- ****\n- a ** b", "",
       R"([{"kind":"bullets","items":[{"spans":[{"kind":"text","text":""}],"depth":0,"mine":false},)"
       R"({"spans":[{"kind":"text","text":"a ** b"}],"depth":0,"mine":false}]}])"},
      {"We met.\r\nThe **plan** \"holds\".   \n\n#tag line", "",
       R"([{"kind":"paragraph","spans":[{"kind":"text","text":"We met. The "},{"kind":"strong","text":"plan"},)"
       R"({"kind":"text","text":" \"holds\"."}]},{"kind":"paragraph","spans":[{"kind":"text","text":"#tag line"}]}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(blocks_json(c.summary, c.notes), c.json) << c.summary;
}

// The block kinds of a summary, one letter each: H heading, P paragraph,
// B bullets with its item count.
std::string shape(std::string_view summary) {
  std::string out;
  for (const auto& b : summary_md::parse(summary)) {
    if (auto* h = std::get_if<summary_md::Heading>(&b)) out += "H(" + h->text + ")";
    if (std::holds_alternative<summary_md::Paragraph>(b)) out += "P";
    if (auto* l = std::get_if<summary_md::Bullets>(&b)) out += "B" + std::to_string(l->items.size());
  }
  return out;
}

TEST(SummaryBlocks, HeadingsParagraphsAndLists) {
  struct Case {
    std::string summary, shape;
  };
  const Case cases[] = {
      {"## Decisions", "H(Decisions)"},
      {"**Decisions:**", "H(Decisions)"},
      {"**We agreed on the plan.**", "P"},
      {"#Decisions", "P"},
      {"###", "P"},
      {"# ", "P"},  // the trailing space goes first, so no heading
      {"## ", "P"},
      {"#  Spaced  ", "H(Spaced)"},
      {"**" + std::string(61, 'x') + "**", "P"},
      {"**a ** b**", "P"},
      {"- a\n- b", "B2"},
      {"- a\n\n* b\n\n\u2022 c", "B3"},
      {"- a\ntext\n- b", "B1PB1"},
      {"- a\n## H\n- b", "B1H(H)B1"},
      {"one\ntwo\n\nthree", "PP"},
      {"-a\n*b", "P"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(c.summary), c.shape) << c.summary;
}

TEST(SummaryBlocks, Spans) {
  auto texts = [](std::string_view line) {
    std::string out;
    for (const auto& s : summary_md::spans(line)) out += (s.strong ? "S[" : "T[") + s.text + "]";
    return out;
  };
  EXPECT_EQ(texts("a **b** c"), "T[a ]S[b]T[ c]");
  EXPECT_EQ(texts("a ** b"), "T[a ** b]");
  EXPECT_EQ(texts("**a****b**"), "S[a]S[b]");
  EXPECT_EQ(texts("****"), "T[]");
  EXPECT_EQ(texts(""), "T[]");
  EXPECT_EQ(texts("**a** **b"), "S[a]T[ **b]");
}

TEST(SummaryBlocks, MineComparesWordsOnly) {
  EXPECT_EQ(summary_md::normalise("  Ship the **BETA**, on Friday!  "), "ship the beta on friday");
  EXPECT_EQ(summary_md::normalise("Ünïcode—ÉTÉ 2025"), "ünïcode été 2025");
  EXPECT_EQ(summary_md::note_keys("- Ship it!\n\n \u2022*- Call Ann\n---\n  plain  "),
            (std::vector<std::string>{"ship it", "call ann", "plain"}));

  auto bullets = [](std::string_view summary, std::string_view notes) {
    auto blocks = summary_md::parse(summary);
    summary_md::mark_mine(blocks, notes);
    std::string out;
    for (const auto& b : blocks)
      if (auto* l = std::get_if<summary_md::Bullets>(&b))
        for (const auto& i : l->items) out += i.mine ? "1" : "0";
    return out;
  };
  EXPECT_EQ(bullets("- **Ship** it\n- Call Ann\n- Other", "- SHIP IT!\ncall ann"), "110");
  EXPECT_EQ(bullets("- Ship it", " \n  \n"), "0");
  EXPECT_EQ(bullets("- Ship it", "ship it now"), "0");
  EXPECT_EQ(bullets("- Ship it\n", "- Ship"), "0");
}

}  // namespace
