// The Slides batch a deck becomes: the exact request objects, a golden list
// for a cover, a section and a stats slide, and the layout rules.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "writing/deck_requests.h"

namespace {

using json = nlohmann::json;
using deck::Slide;

std::string hex_of(const json& rgb) {
  auto c = [&](const char* k) { return static_cast<int>(std::lround(rgb.value(k, 0.0) * 255)); };
  return fmt::format("{:02X}{:02X}{:02X}", c("red"), c("green"), c("blue"));
}

std::string box_of(const json& props) {
  return fmt::format("{} {},{} {}x{}", props["pageObjectId"].get<std::string>(),
                     props["transform"]["translateX"].get<double>(), props["transform"]["translateY"].get<double>(),
                     props["size"]["width"]["magnitude"].get<double>(),
                     props["size"]["height"]["magnitude"].get<double>());
}

// One line per element: a text box's five or six requests, checked to come
// together and in order, make one line.
std::vector<std::string> summary(const json& requests) {
  std::vector<std::string> out;
  for (size_t i = 0; i < requests.size(); ++i) {
    // The request's one member, read through an iterator kept alive: the
    // items of a temporary range die with the statement.
    const auto member = requests[i].items().begin();
    const std::string& kind = member.key();
    const json& r = member.value();
    auto next = [&](const char* want) -> const json& {
      static const json none;
      if (i + 1 >= requests.size() || !requests[i + 1].contains(want) ||
          requests[i + 1][want]["objectId"] != r["objectId"])
        return none;
      return requests[++i][want];
    };
    std::string id = r["objectId"];
    if (kind == "createSlide") {
      const json& page = next("updatePageProperties");
      out.push_back(fmt::format("slide {} at {} {}", id, r["insertionIndex"].get<int>(),
                                page.is_null() ? "NO PAGE" : hex_of(page["pageProperties"]["pageBackgroundFill"]["solidFill"]["color"]["rgbColor"])));
    } else if (kind == "createShape" && r["shapeType"] == "TEXT_BOX") {
      const json& text = next("insertText");
      const json& style = next("updateTextStyle");
      const json& para = next("updateParagraphStyle");
      const json& anchor = next("updateShapeProperties");
      if (text.is_null() || style.is_null() || para.is_null() || anchor.is_null()) {
        out.push_back("BROKEN TEXT BOX " + id);
        continue;
      }
      const json& s = style["style"];
      std::string line = fmt::format(
          "text {} on {} \"{}\" {} {} {} {} {} {} {}", id, box_of(r["elementProperties"]), text["text"].get<std::string>(),
          s["fontFamily"].get<std::string>(), s["fontSize"]["magnitude"].get<double>(),
          hex_of(s["foregroundColor"]["opaqueColor"]["rgbColor"]), s["bold"].get<bool>() ? "bold" : "plain",
          para["style"]["alignment"].get<std::string>(), para["style"]["lineSpacing"].get<int>(),
          anchor["shapeProperties"]["contentAlignment"].get<std::string>());
      if (!next("createParagraphBullets").is_null()) line += " bulleted";
      out.push_back(line);
    } else if (kind == "createShape") {
      const json& fill = next("updateShapeProperties");
      out.push_back(fmt::format(
          "{} {} on {} {}", r["shapeType"].get<std::string>(), id, box_of(r["elementProperties"]),
          fill.is_null() ? "NO FILL" : hex_of(fill["shapeProperties"]["shapeBackgroundFill"]["solidFill"]["color"]["rgbColor"])));
    } else if (kind == "createImage") {
      out.push_back(fmt::format("picture {} on {} {}", id, box_of(r["elementProperties"]), r["url"].get<std::string>()));
    } else if (kind == "deleteObject") {
      out.push_back("delete " + id);
    } else {
      out.push_back("STRAY " + kind + " " + id);
    }
  }
  return out;
}

Slide slide(std::string layout, std::string title, std::vector<std::string> points = {}, std::string subtitle = "",
            std::optional<std::string> image = std::nullopt) {
  return Slide{std::move(layout), std::move(title), std::move(subtitle), std::move(points), "", std::move(image)};
}

deck::BuildContext context(std::vector<Slide> slides, std::string title = "Q3 review", std::string theme = "mono") {
  deck::BuildContext c{deck::themes(theme), std::move(slides), {}, std::move(title), {}};
  c.pictures.resize(c.slides.size());
  return c;
}

TEST(DeckRequests, GoldenCoverSectionAndStats) {
  auto c = context({slide("cover", "Q3 review", {"Ann Lee", "July"}, "For the board"),
                    slide("section", "Where we are"),
                    slide("stats", "Numbers",
                          {"40%: fewer tickets", "3x \u2014 faster replies", "12 | teams on it", "Zero outages",
                           "a fifth point not shown"},
                          "Since March")});
  c.deletions = {"p", "old2"};
  const std::vector<std::string> want = {
      "slide dkabc123_slide1 at 0 111111",
      "RECTANGLE dkabc123_shape2 on dkabc123_slide1 48,112 36x4 FF4A1C",
      "text dkabc123_text3 on dkabc123_slide1 48,128 560x140 \"Q3 review\" Inter Tight 40 FFFFFF bold START 105 TOP",
      "text dkabc123_text4 on dkabc123_slide1 48,272 560x60 \"For the board\" Inter 14 A3A3A3 plain START 105 TOP",
      "text dkabc123_text5 on dkabc123_slide1 48,361 560x20 \"Ann Lee  \u00b7  July\" Inter 10 A3A3A3 plain START 105 TOP",
      "slide dkabc123_slide6 at 1 FF4A1C",
      "text dkabc123_text7 on dkabc123_slide6 48,96 300x90 \"01\" Inter Tight 64 FFFFFF bold START 105 TOP",
      "text dkabc123_text8 on dkabc123_slide6 48,200 600x100 \"Where we are\" Inter Tight 36 FFFFFF bold START 105 TOP",
      "slide dkabc123_slide9 at 2 FFFFFF",
      "text dkabc123_text10 on dkabc123_slide9 48,32 624x64 \"Numbers\" Inter Tight 28 111111 bold START 105 TOP",
      "RECTANGLE dkabc123_shape11 on dkabc123_slide9 48,100 40x3 FF4A1C",
      "text dkabc123_text12 on dkabc123_slide9 48,110 624x22 \"Since March\" Inter 13 6A6A6A plain START 105 TOP",
      "text dkabc123_text13 on dkabc123_slide9 48,146 140x72 \"40%\" Inter Tight 42 FF4A1C bold START 105 TOP",
      "RECTANGLE dkabc123_shape14 on dkabc123_slide9 48,226 32x2 111111",
      "text dkabc123_text15 on dkabc123_slide9 48,238 132x100 \"fewer tickets\" Inter 13 6A6A6A plain START 105 TOP",
      "text dkabc123_text16 on dkabc123_slide9 204,146 140x72 \"3x\" Inter Tight 42 FF4A1C bold START 105 TOP",
      "RECTANGLE dkabc123_shape17 on dkabc123_slide9 204,226 32x2 111111",
      "text dkabc123_text18 on dkabc123_slide9 204,238 132x100 \"faster replies\" Inter 13 6A6A6A plain START 105 TOP",
      "text dkabc123_text19 on dkabc123_slide9 360,146 140x72 \"12\" Inter Tight 42 FF4A1C bold START 105 TOP",
      "RECTANGLE dkabc123_shape20 on dkabc123_slide9 360,226 32x2 111111",
      "text dkabc123_text21 on dkabc123_slide9 360,238 132x100 \"teams on it\" Inter 13 6A6A6A plain START 105 TOP",
      "text dkabc123_text22 on dkabc123_slide9 516,146 140x72 \"Zero outages\" Inter Tight 42 FF4A1C bold START 105 TOP",
      "RECTANGLE dkabc123_shape23 on dkabc123_slide9 516,226 32x2 111111",
      "text dkabc123_text24 on dkabc123_slide9 48,375 420x18 \"Q3 review\" Inter 9 6A6A6A plain START 105 TOP",
      "text dkabc123_text25 on dkabc123_slide9 612,375 60x18 \"3\" Inter 9 6A6A6A plain END 105 TOP",
      "delete p",
      "delete old2",
  };
  EXPECT_EQ(summary(deck::slide_requests(c, true, "abc123")), want);
}

TEST(DeckRequests, ExactRequestObjects) {
  auto c = context({slide("bullets", "Plan", {"Hire two"}, "", "a desk")}, "T", "ember");
  c.pictures[0] = deck::Picture{"https://img.test/1.png", "i1"};
  c.deletions = {"old"};
  json r = deck::slide_requests(c, true, "000000");
  const json props = {{"pageObjectId", "dk000000_slide1"},
                      {"size", {{"width", {{"magnitude", 270.0}, {"unit", "PT"}}},
                                {"height", {{"magnitude", 405.0}, {"unit", "PT"}}}}},
                      {"transform", {{"scaleX", 1}, {"scaleY", 1}, {"translateX", 450.0}, {"translateY", 0.0}, {"unit", "PT"}}}};
  EXPECT_EQ(r[0], json::parse(R"({"createSlide":{"objectId":"dk000000_slide1","insertionIndex":0,
                                  "slideLayoutReference":{"predefinedLayout":"BLANK"}}})"));
  EXPECT_EQ(r[1]["updatePageProperties"]["fields"], "pageBackgroundFill.solidFill.color");
  EXPECT_EQ(r[1]["updatePageProperties"]["pageProperties"]["pageBackgroundFill"]["solidFill"]["color"]["rgbColor"],
            deck::rgb_color("FBF7F1"));
  EXPECT_EQ(r[2], (json{{"createImage", {{"objectId", "dk000000_pic2"}, {"url", "https://img.test/1.png"},
                                          {"elementProperties", props}}}}));
  EXPECT_TRUE(r[2]["createImage"]["elementProperties"]["transform"]["scaleX"].is_number_integer());
  // The bulleted body: title box (5), accent bar (2), then the body box.
  ASSERT_TRUE(r[8].contains("createShape"));
  EXPECT_EQ(r[9], json::parse(R"({"updateShapeProperties":{"objectId":"dk000000_shape4",
      "shapeProperties":{"shapeBackgroundFill":{"solidFill":{"color":{"rgbColor":
        {"red":0.8862745098039215,"green":0.3764705882352941,"blue":0.22745098039215686}}}},
        "outline":{"propertyState":"NOT_RENDERED"}},
      "fields":"shapeBackgroundFill.solidFill.color,outline.propertyState"}})"));
  EXPECT_EQ(r[10]["createShape"]["shapeType"], "TEXT_BOX");
  EXPECT_EQ(r[11], json::parse(R"({"insertText":{"objectId":"dk000000_text5","text":"Hire two"}})"));
  EXPECT_EQ(r[12], json::parse(R"({"updateTextStyle":{"objectId":"dk000000_text5","textRange":{"type":"ALL"},
      "style":{"fontFamily":"Inter","fontSize":{"magnitude":15,"unit":"PT"},
        "foregroundColor":{"opaqueColor":{"rgbColor":{"red":0.12156862745098039,"green":0.10196078431372549,"blue":0.09019607843137255}}},
        "bold":false},
      "fields":"fontFamily,fontSize,foregroundColor,bold"}})"));
  EXPECT_EQ(r[13], json::parse(R"({"updateParagraphStyle":{"objectId":"dk000000_text5","textRange":{"type":"ALL"},
      "style":{"alignment":"START","lineSpacing":120,"spaceBelow":{"magnitude":10,"unit":"PT"}},
      "fields":"alignment,lineSpacing,spaceBelow"}})"));
  EXPECT_TRUE(r[13]["updateParagraphStyle"]["style"]["lineSpacing"].is_number_integer());
  EXPECT_EQ(r[14], json::parse(R"({"updateShapeProperties":{"objectId":"dk000000_text5",
      "shapeProperties":{"contentAlignment":"TOP"},"fields":"contentAlignment"}})"));
  EXPECT_EQ(r[15], json::parse(R"({"createParagraphBullets":{"objectId":"dk000000_text5","textRange":{"type":"ALL"},
      "bulletPreset":"BULLET_DISC_CIRCLE_SQUARE"}})"));
  EXPECT_EQ(r.back(), json::parse(R"({"deleteObject":{"objectId":"old"}})"));
}

TEST(DeckRequests, ColoursAndPointSplits) {
  EXPECT_EQ(deck::rgb_color("FF8000"), (json{{"red", 1.0}, {"green", 128 / 255.0}, {"blue", 0.0}}));
  EXPECT_EQ(deck::rgb_color("zz80ff"), (json{{"red", 0.0}, {"green", 128 / 255.0}, {"blue", 1.0}}));
  struct Case {
    const char* point;
    const char* head;
    const char* body;
  } cases[] = {
      {"Speed: replies in a day", "Speed", "replies in a day"},
      {"  Q1 \u2014 hire two  ", "Q1", "hire two"},
      {"Q2 \u2013 ship", "Q2", "ship"},
      {"Q3 - grow", "Q3", "grow"},
      {"Team | 12 people", "Team", "12 people"},
      // A head of 40 characters is the longest; past it the colon does not
      // split, and a dash before it may.
      {"A label far too long to be a head at all: no", "A label far too long to be a head at all", "no"},
      {"Q4 - then a long stretch of words before it: done", "Q4", "then a long stretch of words before it: done"},
      {"An even longer label that is not a head at all: none here", "An even longer label that is not a head at all: none here", ""},
      {": nothing before", ": nothing before", ""},
      {"Ratio:2", "Ratio:2", ""},
      {"Plain point", "Plain point", ""},
  };
  for (const auto& c : cases) {
    auto [head, body] = deck::split_point(c.point);
    EXPECT_EQ(head, c.head) << c.point;
    EXPECT_EQ(body, c.body) << c.point;
  }
}

// The drawing each slide got, read from its requests.
std::vector<std::string> lines_with(const std::vector<std::string>& lines, std::string_view part) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

TEST(DeckRequests, LayoutFallbacksAndSizes) {
  const std::string long_points(261, 'x');
  struct Case {
    const char* name;
    Slide slide;
    bool picture;
    std::string want;  // the body box's line, or the first line holding `want_part`
  } cases[] = {
      {"cards with one point draws bullets", slide("cards", "T", {"only"}), false,
       "48,120 624x245 \"only\" Inter 17"},
      {"image without picture draws bullets 624 wide", slide("image", "T", {"a"}, "cap", "sea"), false,
       "48,140 624x225 \"a\" Inter 17"},
      {"bullets with picture is 374 wide", slide("bullets", "T", {"a"}, "", "sea"), true,
       "48,120 374x245 \"a\" Inter 15"},
      {"260 characters", slide("bullets", "T", {std::string(260, 'x')}), false, "Inter 17"},
      {"261 characters", slide("bullets", "T", {long_points}), false, "Inter 15"},
      {"420 characters", slide("bullets", "T", {std::string(200, 'x'), std::string(220, 'y')}), false, "Inter 15"},
      {"421 characters", slide("bullets", "T", {std::string(200, 'x'), std::string(221, 'y')}), false, "Inter 13"},
      {"261 characters beside a picture", slide("bullets", "T", {long_points}, "", "sea"), true, "Inter 13"},
  };
  for (const auto& c : cases) {
    auto ctx = context({c.slide});
    if (c.picture) ctx.pictures[0] = deck::Picture{"https://img.test/p.png", "1"};
    auto lines = summary(deck::slide_requests(ctx, true, "aaaaaa"));
    auto bodies = lines_with(lines, " bulleted");
    ASSERT_EQ(bodies.size(), 1u) << c.name;
    EXPECT_NE(bodies[0].find(c.want), std::string::npos) << c.name << ": " << bodies[0];
    EXPECT_EQ(lines_with(lines, "picture ").size(), c.picture ? 1u : 0u) << c.name;
  }
}

TEST(DeckRequests, PicturesOnlyWhenAskedFor) {
  auto ctx = context({slide("image", "Harbour", {"a"}, "at dawn", "sea"), slide("cover", "Hi", {}, "", "sky")});
  ctx.pictures = {deck::Picture{"https://img.test/a.png", "a"}, deck::Picture{"https://img.test/b.png", "b"}};
  auto with = summary(deck::slide_requests(ctx, true, "aaaaaa"));
  EXPECT_EQ(lines_with(with, "picture "),
            (std::vector<std::string>{"picture dkaaaaaa_pic2 on dkaaaaaa_slide1 300,52 372x248 https://img.test/a.png",
                                      "picture dkaaaaaa_pic9 on dkaaaaaa_slide8 450,0 270x405 https://img.test/b.png"}));
  EXPECT_EQ(lines_with(with, "\"at dawn\" Inter 12.5").size(), 1u);
  EXPECT_EQ(lines_with(with, "48,128 374x140").size(), 1u);
  auto without = summary(deck::slide_requests(ctx, false, "aaaaaa"));
  EXPECT_TRUE(lines_with(without, "picture ").empty());
  EXPECT_EQ(lines_with(without, " bulleted").size(), 1u);  // the image slide fell back to bullets
  EXPECT_EQ(lines_with(without, "48,128 560x140").size(), 1u);
}

TEST(DeckRequests, NumbersFootersAndIds) {
  std::vector<Slide> slides = {slide("cover", "C")};
  for (int i = 0; i < 10; ++i) slides.push_back(slide("section", "S" + std::to_string(i)));
  slides.push_back(slide("bullets", "B", {"x"}));
  auto lines = summary(deck::slide_requests(context(slides, ""), true, "aaaaaa"));
  auto numbers = lines_with(lines, "48,96 300x90");
  ASSERT_EQ(numbers.size(), 10u);
  EXPECT_NE(numbers.front().find("\"01\""), std::string::npos);
  EXPECT_NE(numbers.back().find("\"10\""), std::string::npos);
  // An empty deck title leaves the number alone in the footer; it counts every slide.
  EXPECT_TRUE(lines_with(lines, "48,375").empty());
  auto footer = lines_with(lines, "612,375");
  ASSERT_EQ(footer.size(), 1u);
  EXPECT_NE(footer[0].find("\"12\" Inter 9 6A6A6A plain END"), std::string::npos);
  EXPECT_EQ(lines.back().rfind("text ", 0), 0u);  // no deletions: the footer ends the list

  auto ctx = context({slide("bullets", "B", {"x"})});
  std::string a = deck::slide_requests(ctx, true)[0]["createSlide"]["objectId"];
  std::string b = deck::slide_requests(ctx, true)[0]["createSlide"]["objectId"];
  EXPECT_NE(a, b);
  for (const auto& id : {a, b}) EXPECT_TRUE(id.size() == 15 && id.starts_with("dk") && id.ends_with("_slide1")) << id;
}

TEST(DeckRequests, TimelineAndCards) {
  auto lines = summary(deck::slide_requests(
      context({slide("timeline", "Road", {"May: plan", "June: build", "July"}),
               slide("cards", "Why", {"Fast: a day", "Kind: always"})}),
      true, "aaaaaa"));
  const std::vector<std::string> timeline = {
      "RECTANGLE dkaaaaaa_shape4 on dkaaaaaa_slide1 48,203 624x2 F1F1EF",
      "ELLIPSE dkaaaaaa_shape5 on dkaaaaaa_slide1 48,196 16x16 FF4A1C",
      "text dkaaaaaa_text6 on dkaaaaaa_slide1 48,224 194x24 \"May\" Inter 13 111111 bold START 105 TOP",
      "text dkaaaaaa_text7 on dkaaaaaa_slide1 48,250 194x100 \"plan\" Inter 11 6A6A6A plain START 105 TOP",
      "ELLIPSE dkaaaaaa_shape8 on dkaaaaaa_slide1 256,196 16x16 FF4A1C",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 8), timeline);
  EXPECT_EQ(lines_with(lines, "\"July\"").size(), 1u);
  EXPECT_EQ(lines_with(lines, "ROUND_RECTANGLE"),
            (std::vector<std::string>{"ROUND_RECTANGLE dkaaaaaa_shape18 on dkaaaaaa_slide15 48,132 305x222 F1F1EF",
                                      "ROUND_RECTANGLE dkaaaaaa_shape22 on dkaaaaaa_slide15 367,132 305x222 F1F1EF"}));
  EXPECT_EQ(lines_with(lines, "\"02\""),
            (std::vector<std::string>{
                "text dkaaaaaa_text23 on dkaaaaaa_slide15 383,146 273x20 \"02\" Inter 11 FF4A1C bold START 105 TOP"}));
}

}  // namespace
