// The rules of look mode that need no screen: the loop test, the voice
// tool's answers and count-down, plan parsing, pins, terms, references and
// the model cache names.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <numbers>

#include "app/headless_shell.h"
#include "core/clock.h"
#include "look/look.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"
#include "support/temp_home.h"

namespace {

using Points = std::vector<std::pair<double, double>>;

// An arc around (cx, cy) of `degrees`, clockwise when negative.
Points arc(double cx, double cy, double rx, double ry, double degrees, int steps = 60) {
  Points p;
  for (int i = 0; i <= steps; ++i) {
    const double a = degrees * std::numbers::pi / 180 * i / steps;
    p.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return p;
}

TEST(LookLoop, TableOfShapes) {
  struct Case {
    const char* name;
    Points points;
    bool loop;
  };
  const Case cases[] = {
      {"three points", {{0, 0}, {100, 0}, {50, 100}}, false},
      {"270 degrees", arc(200, 200, 50, 50, 270), false},
      {"290 degrees", arc(200, 200, 50, 50, 290), true},
      {"twice round", arc(200, 200, 50, 50, 720, 120), true},
      {"clockwise", arc(200, 200, 50, 50, -300), true},
      {"23 wide", arc(200, 200, 11.5, 50, 360), false},
      {"24 wide", arc(200, 200, 12, 50, 360), true},
  };
  for (const auto& c : cases) EXPECT_EQ(look::loop_rect(c.points).has_value(), c.loop) << c.name;
}

TEST(LookLoop, PointsNearTheCentreDoNotTurnIt) {
  // A straight stroke through the centre turns by pi only with its far ends.
  Points p = {{100, 100}, {149, 149}, {150, 150}, {151, 151}, {200, 200}};
  EXPECT_FALSE(look::loop_rect(p));
}

TEST(LookLoop, CornerRectangleIsClampedAtZero) {
  auto r = look::loop_rect(arc(20, 20, 18, 18, 360));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->x, 0);
  EXPECT_EQ(r->y, 0);
  EXPECT_NEAR(r->w, 38 + 8, 0.01);  // max x (38) + 8, nothing added on the left
}

TEST(LookAnswer, CountdownNeverBelowFive) {
  EXPECT_EQ(look::countdown_seconds(28), 5);
  EXPECT_EQ(look::countdown_seconds(10), 20);
  EXPECT_EQ(look::countdown_seconds(40), 5);
  EXPECT_EQ(look::countdown_seconds(0), 30);
}

// Quit waits for look tasks only so long: a task blocked in its wait is
// given up on when the bound runs out, and one that ends in time is seen
// ending.
TEST(LookSettle, ABoundedSettleGivesUpOnATaskThatOutlastsIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  look::set_pause([released](int64_t) { released.wait(); });
  look::spawn([] { look::pause_ms(60'000); });
  EXPECT_FALSE(look::settle_for(20));
  release.set_value();
  EXPECT_TRUE(look::settle_for(60'000));
  EXPECT_TRUE(look::settle_for(0));
  look::set_pause(nullptr);
}

class LookTool : public ::testing::Test {
 protected:
  void SetUp() override {
    vclock::install(&clock);
    look::set_pause([this](int64_t ms) { clock.advance_ms(ms); });
    reset();
  }
  void TearDown() override {
    // Look tasks still running hold the app and move this clock.
    look::set_mode(app);
    look::settle();
    reset();
    look::set_pause(nullptr);
    vclock::install(nullptr);
  }
  void reset() {
    auto& s = look::state();
    for (auto* f : {&s.capturing, &s.circling, &s.thinking, &s.active, &s.board_shown, &s.question_held})
      f->store(false);
    s.current_explanation.set(std::nullopt);
    s.circled_area.set(std::nullopt);
  }
  vclock::ManualClock clock;
  shell::HeadlessApp app;
};

TEST_F(LookTool, AnswerTextsByState) {
  auto& s = look::state();
  s.capturing = true;
  EXPECT_TRUE(look::answer_look(app, " What is this? ").starts_with("Looking at the area they circled now"));
  EXPECT_EQ(s.held_question.take(), "What is this?");
  s.capturing = false;

  s.circling = true;
  EXPECT_TRUE(look::answer_look(app, "q").starts_with("They are holding the hotkey"));
  EXPECT_TRUE(s.question_held.load());
  s.thinking = true;  // a look is live
  EXPECT_TRUE(look::answer_look(app, "q").starts_with("They are still circling"));
  s.circling = false;
  s.thinking = false;

  s.current_explanation.set(look::CurrentExplanation{"What is this?", 1, look::mono_ns()});
  clock.advance_ms(28'000);
  const auto four = look::answer_look(app, "what is this");
  EXPECT_NE(four.find("in about 5 seconds"), std::string::npos) << four;
  s.current_explanation.set(std::nullopt);

  EXPECT_TRUE(look::answer_look(app, "q").starts_with("Nothing is circled"));
  // An area 25 s old is used while the window is in use, not after.
  look::CircledArea area;
  area.captured_at = look::mono_ns();
  area.w = area.h = 100;
  s.circled_area.set(area);
  clock.advance_ms(25'000);
  EXPECT_TRUE(look::answer_look(app, "q").starts_with("Nothing is circled"));
  s.active = true;
  const uint64_t before = s.generation.load();
  EXPECT_TRUE(look::answer_look(app, "q").starts_with("Working it out now"));
  EXPECT_EQ(s.generation.load(), before + 1);
  EXPECT_TRUE(s.thinking.load());
  // An area 300 s old is never used.
  look::set_mode(app);
  s.active = true;
  area.captured_at = look::mono_ns();
  s.circled_area.set(area);
  clock.advance_ms(300'000);
  EXPECT_TRUE(look::answer_look(app, "q").starts_with("Nothing is circled"));
}

TEST_F(LookTool, TopicAreaOnAnUnknownScreen) {
  look::state().screen_width.set(0);
  look::state().screen_height.set(0);
  (void)look::show_how_it_works(app, "how does a jet engine work");
  auto area = look::state().circled_area.get();
  ASSERT_TRUE(area);
  EXPECT_NEAR(area->x, 453.6, 1e-9);
  EXPECT_NEAR(area->y, 196.4, 1e-9);
  EXPECT_NEAR(area->w, 604.8, 1e-9);
  EXPECT_NEAR(area->h, 294.6, 1e-9);
  EXPECT_TRUE(area->jpeg.empty());
  look::set_mode(app);
}

TEST(LookAnswer, SameQuestionAndNote) {
  EXPECT_TRUE(look::same_question("What is this?", "what is this"));
  EXPECT_FALSE(look::same_question("What is this?", "what is that"));
  auto& s = look::state();
  s.board_shown = true;
  s.explanation_title.set("Jet engine: air comes in");
  EXPECT_EQ(look::explanation_note(),
            "Nimbo's explanation \"Jet engine\" (a board or 3D model, with a picture of what it looks like and real "
            "references beside it)");
  s.board_shown = false;
  EXPECT_FALSE(look::explanation_note());
}

TEST(LookPlan, ParseTable) {
  const std::string seg = R"("segments":[{"say":"One."},{"say":"  "},{"say":"Two — three."}])";
  auto fenced = look::parse_plan("```json\n{" + seg + "}\n```");
  ASSERT_TRUE(fenced);
  EXPECT_EQ(fenced->segments, 2u);
  EXPECT_EQ(fenced->title, "Explained on your screen");
  EXPECT_EQ(fenced->spoken.find("—"), std::string::npos);
  EXPECT_FALSE(look::parse_plan("It is a jet engine."));
  EXPECT_FALSE(look::parse_plan(R"({"segments":[{"say":""},{"say":" "}]})"));
  auto long_title = look::parse_plan("{" + seg + ",\"title\":\"" + std::string(80, 'a') + "\"}");
  ASSERT_TRUE(long_title);
  EXPECT_EQ(long_title->title.size(), 60u);

  auto assets = look::parse_plan("{" + seg + R"(,"assets":[{"id":"a","model":"car"},{"id":"b","model":"rocket","prompt":"a red rocket"},
      {"id":"c","model":"rocket"},{"id":"d","prompt":"a dog"},{"id":"e","prompt":"a cat"}]})");
  ASSERT_TRUE(assets);
  ASSERT_EQ(assets->assets.size(), 3u);
  EXPECT_EQ(assets->assets[0].request, "lib:car");
  EXPECT_EQ(assets->assets[1].request, "a red rocket");
  EXPECT_EQ(assets->assets[2].id, "d");

  auto kinds = look::parse_plan("{" + seg + R"(,"model":{"parts":[]},"card":{},
      "stage":{"pictures":[{"picture":"twenty bytes exactly"}]}})");
  ASSERT_TRUE(kinds);
  EXPECT_FALSE(kinds->model);
  EXPECT_TRUE(kinds->card);
  EXPECT_FALSE(kinds->stage);
}

TEST(LookPins, MatchTable) {
  const std::vector<look::Pin> asked = {{"Main Rotor", ""}, {"tail boom section end", ""}, {"Skids", ""}};
  auto out = look::match_pins(asked, nlohmann::json::parse(R"([
      {"label":"main rotor","x":42,"y":0.5},
      {"label":"the boom end","x":0.2,"y":0.3},
      {"label":"skids","x":150,"y":0.5}])"));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_DOUBLE_EQ(out[0]["x"].get<double>(), 0.42);
  EXPECT_DOUBLE_EQ(out[1]["x"].get<double>(), 0.2);  // shares two of four words
  EXPECT_FALSE(out[2].contains("x"));                // 150 is out of range

  auto by_place = look::match_pins(asked, nlohmann::json::parse(R"([
      {"label":"a","x":0.1,"y":0.1},{"label":"b","x":0.2,"y":0.2},{"label":"c","x":0.3,"y":-0.1}])"));
  EXPECT_DOUBLE_EQ(by_place[1]["x"].get<double>(), 0.2);
  EXPECT_FALSE(by_place[2].contains("x"));
}

TEST(LookTerms, RememberedPhrases) {
  storage_test::TempDir dir;
  auto store = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  look::forget_terms_for_tests();
  look::remember_terms("What is the Golden Gate Bridge made of");
  look::remember_terms("See Big Ben and Ant");  // "Ant" has 3 characters
  look::remember_terms("x golden gate bridge GOLDEN GATE BRIDGE");
  using V = std::vector<std::string>;
  EXPECT_EQ(look::recent_terms(store), (V{"GOLDEN GATE BRIDGE", "Big Ben"}));
  look::forget_terms_for_tests();
  look::remember_terms("What is the Golden Gate Bridge made of");
  store.set_string_setting("look_terms", R"(["golden gate bridge","Eiffel Tower",7])");
  EXPECT_EQ(look::recent_terms(store), (V{"Golden Gate Bridge", "Eiffel Tower"}));
  look::forget_terms_for_tests();
}

TEST(LookRefs, CandidatesAndCaptions) {
  using nlohmann::json;
  std::vector<std::string> fetched;
  auto fetch = [&](const std::string& url) -> std::optional<std::pair<std::string, std::string>> {
    fetched.push_back(url);
    if (url == "small") return std::make_pair(std::string(24'999, 'x'), std::string("image/jpeg"));
    return std::make_pair(std::string(25'000, 'x'), std::string("image/png"));
  };
  std::vector<json> c = {
      {{"url", "tiny"}, {"width", 400}, {"height", 300}},
      {{"url", "small"}, {"width", 900}, {"height", 900}},
      {{"url", "tall"}, {"width", 400}, {"height", 600}, {"credit", "Ann"}, {"source", "Commons"}},
      {{"url", "nosize"}},
  };
  for (int i = 0; i < 6; ++i) c.push_back({{"url", "more" + std::to_string(i)}});
  auto refs = look::pick_references(c, fetch);
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].credit, "Ann · Commons");
  EXPECT_EQ(refs[1].credit, "Found on the web");
  EXPECT_TRUE(refs[0].src.starts_with("data:image/png;base64,"));
  EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "tiny"), 0);
  EXPECT_EQ(fetched.back(), "more0");  // the fourth usable one is never fetched
}

TEST(LookModels, LibraryNamesOnly) {
  testsupport::TempHome home;
  EXPECT_FALSE(look::model_cache_file("lib:../x"));
  EXPECT_FALSE(look::model_cache_file("lib:../../etc/passwd"));
  EXPECT_FALSE(look::model_3d("lib:../x"));
  auto car = look::model_cache_file("lib:car");
  ASSERT_TRUE(car);
  EXPECT_TRUE(car->ends_with("models3d/library/car.glb"));
  EXPECT_EQ(look::model_cache_file("A  Red\tRocket"), look::model_cache_file("a red rocket"));
}

TEST(LookPrompts, LibraryInOrderAndNoPicture) {
  const auto p = look::explain_prompt();
  size_t at = 0;
  for (const auto& [name, desc] : look::kLibrary) {
    const auto found = p.find(std::string(name) + " (" + std::string(desc) + ")", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
}

}  // namespace
