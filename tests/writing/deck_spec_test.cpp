// Reading a deck spec: slides, themes, the stored slides and the card's
// preview, deck links, and the outline of a deck read back from Slides.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "writing/deck.h"

namespace {

using json = nlohmann::json;
using deck::Slide;

Slide slide(std::string layout, std::string title, std::vector<std::string> points = {},
            std::optional<std::string> image = std::nullopt, std::string subtitle = "", std::string notes = "") {
  return Slide{std::move(layout), std::move(title), std::move(subtitle), std::move(points), std::move(notes),
               std::move(image)};
}

TEST(DeckSpec, SlidesAreReadAndNormalized) {
  struct Case {
    const char* name;
    const char* spec;
    std::vector<Slide> want;
  } cases[] = {
      {"no slides member", R"({"title":"T"})", {}},
      {"slides not an array", R"({"slides":{"title":"x"}})", {}},
      {"no slide has a title", R"({"slides":[{"layout":"cover"},{"title":"   "},7,"x"]})", {}},
      {"layout trimmed and lower-cased", R"({"slides":[{"layout":" Cover ","title":"A"}]})", {slide("cover", "A")}},
      {"unknown and missing layouts",
       R"({"slides":[{"layout":"grid","title":"A"},{"title":"B"},{"layout":3,"title":"C"}]})",
       {slide("bullets", "A"), slide("bullets", "B"), slide("bullets", "C")}},
      {"points keep trimmed strings only", R"({"slides":[{"title":"A","points":[1,""," a ",null,["b"]]}]})",
       {slide("bullets", "A", {"a"})}},
      {"points not an array", R"({"slides":[{"title":"A","points":"a"}]})", {slide("bullets", "A")}},
      {"texts trimmed, members of other types missing",
       R"({"slides":[{"layout":"quote","title":"\u00a0Be brief\n","subtitle":" Ann ","notes":" say it ","image":false}]})",
       {slide("quote", "Be brief", {}, std::nullopt, "Ann", "say it")}},
      {"an empty image is no image", R"({"slides":[{"title":"A","image":"  "}]})", {slide("bullets", "A")}},
      {"untitled slides drop out in place",
       R"({"slides":[{"title":"A"},{"subtitle":"lost"},{"layout":"closing","title":"C","image":" sea "}]})",
       {slide("bullets", "A"), slide("closing", "C", {}, "sea")}},
  };
  for (const auto& c : cases) EXPECT_EQ(deck::slides_helper(json::parse(c.spec)), c.want) << c.name;
}

TEST(DeckSpec, AtMostSixPicturesOnPictureLayoutsOnly) {
  json spec = {{"slides", json::array()}};
  // Pictures asked on the five layouts that take none never count.
  for (const char* layout : {"quote", "section", "cards", "stats", "timeline"})
    spec["slides"].push_back({{"layout", layout}, {"title", layout}, {"image", "x"}});
  for (int i = 0; i < 8; ++i)
    spec["slides"].push_back({{"layout", "bullets"}, {"title", "b" + std::to_string(i)}, {"image", "p"}});
  auto slides = deck::slides_helper(spec);
  ASSERT_EQ(slides.size(), 13u);
  for (size_t i = 0; i < slides.size(); ++i)
    EXPECT_EQ(slides[i].image.has_value(), i >= 5 && i < 11) << slides[i].title;
}

TEST(DeckSpec, ThemesByNameElseEmber) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {{"midnight", "midnight"}, {"MIDNIGHT", "midnight"}, {" Forest\t", "forest"}, {"mono", "mono"},
               {"oCeAn", "ocean"},       {"ember", "ember"},       {"", "ember"},          {"sunset", "ember"},
               {"for est", "ember"}};
  for (const auto& c : cases) EXPECT_EQ(deck::themes(c.name).key, c.key) << c.name;
  const auto& forest = deck::themes("forest");
  EXPECT_EQ(forest.label, "Forest");
  EXPECT_EQ(forest.heading_font, "DM Serif Display");
  EXPECT_EQ(forest.accent, "C3872B");
  EXPECT_FALSE(forest.bold_headings);
  EXPECT_TRUE(deck::themes("ocean").bold_headings);
}

TEST(DeckSpec, StoredSlidesReadBackUnchanged) {
  std::vector<Slide> slides = {slide("cover", "Q3", {"Ann", "July"}, "a harbour at dawn", "For the board"),
                               slide("bullets", "Plan", {"one"}, std::nullopt, "", "speak slowly")};
  auto stored = deck::slides_json(slides);
  EXPECT_EQ(stored.dump(),
            R"([{"layout":"cover","title":"Q3","subtitle":"For the board","points":["Ann","July"],)"
            R"("image":"a harbour at dawn","notes":""},)"
            R"({"layout":"bullets","title":"Plan","subtitle":"","points":["one"],"image":null,"notes":"speak slowly"}])");
  nlohmann::ordered_json payload = {{"title", "Q3"}, {"slides", stored}};
  EXPECT_EQ(deck::slides_helper(payload), slides);
}

TEST(DeckSpec, PreviewText) {
  std::vector<Slide> slides = {slide("cover", "Q3 review", {}, "harbour", "For the board"),
                               slide("bullets", "Plan", {"Hire two", "Ship it"}, std::nullopt, "", "pause here"),
                               slide("closing", "Thanks", {}, "sunset")};
  EXPECT_EQ(deck::preview(deck::themes("ocean"), slides),
            "Ocean theme \u00b7 2 pictures \u00b7 speaker notes\n"
            "\n"
            "1. Q3 review  [cover \u00b7 picture]\n"
            "    For the board\n"
            "2. Plan  [bullets]\n"
            "    \u2022 Hire two\n"
            "    \u2022 Ship it\n"
            "3. Thanks  [closing \u00b7 picture]");
  EXPECT_EQ(deck::preview(deck::themes(""), {slide("cover", "A", {}, "x")}),
            "Ember theme \u00b7 1 picture\n\n1. A  [cover \u00b7 picture]");
  EXPECT_EQ(deck::preview(deck::themes("mono"), {slide("quote", "Less", {}, std::nullopt, "Ann")}),
            "Mono theme\n\n1. Less  [quote]\n    Ann");
}

TEST(DeckSpec, PresentationIdFromALink) {
  struct Case {
    const char* text;
    std::optional<std::string> id;
  } cases[] = {
      {"https://docs.google.com/presentation/d/1AbC-d_EfGh/edit#slide=id.p3", "1AbC-d_EfGh"},
      {"see /presentation/d/abcdefghij/edit", std::nullopt},  // 10 characters
      {"see /presentation/d/abcdefghijk/edit", "abcdefghijk"},  // 11 characters
      {"two: /presentation/d/firstdeck01/edit and /presentation/d/seconddeck2/edit", "firstdeck01"},
      {"/presentation/d/shortid/presentation/d/longerdeckid", std::nullopt},
      {"/presentation/d/abcdefghijk?usp=sharing", "abcdefghijk"},
      {"/presentation/d/abcdefghijk\u00e9xyz", "abcdefghijk"},
      {"/presentation/d/abcdefghijk more", "abcdefghijk"},
      {"abcdefghijklmnop", std::nullopt},  // a bare id is not a link
      {"/presentation/d/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(deck::presentation_id(c.text), c.id) << c.text;
}

TEST(DeckSpec, UsableIds) {
  EXPECT_TRUE(deck::usable_id("1AbC-d_EfGh"));
  EXPECT_TRUE(deck::usable_id(std::string(200, 'a')));
  for (std::string bad : {std::string(), std::string(201, 'a'), std::string("../x"), std::string("a/b"),
                          std::string("a b"), std::string("a%2Fb"), std::string("a?b"), std::string("\u00e9t\u00e9")})
    EXPECT_FALSE(deck::usable_id(bad)) << bad;
}

TEST(DeckSpec, OutlineOfAnAnswer) {
  auto box = [](std::vector<std::string> runs) {
    json elements = json::array({{{"paragraphMarker", json::object()}}});
    for (auto& r : runs) elements.push_back({{"textRun", {{"content", r}}}});
    return json{{"shape", {{"text", {{"textElements", elements}}}}}};
  };
  json answer = {{"title", "Q3 review"},
                 {"slides",
                  {{{"pageElements", {box({"Plan\n"}), box({"first line\n", "second ", "line\n"})}}},
                   {{"pageElements", {{{"image", json::object()}}, box({"  \n"})}}},
                   json::object(),
                   {{"pageElements", {box({"Thanks"}), {{"shape", {{"text", {{"textElements", 3}}}}}}}}}}}};
  EXPECT_EQ(deck::outline_text(answer), "Deck: Q3 review\n1. Plan | first line / second line\n2. \n3. \n4. Thanks");
  EXPECT_EQ(deck::outline_text(json(nullptr)), "Deck: ");
  EXPECT_EQ(deck::outline_text(json{{"slides", {json::object()}}}), "Deck: \n1. ");
}

}  // namespace
