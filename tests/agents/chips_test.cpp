// Reading an agent turn's chips: both forms, the exact failure texts, and
// how the turn list and the whole-turn reader use the list reader.
#include "agents/chips.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(Chips, OneChipInEitherForm) {
  struct Case {
    const char* text;
    const char* result;  // "label/value", or the error
  } cases[] = {
      {R"({"value":"b","label":"a","note":1})", "a/b"},
      {R"(["a","b"])", "a/b"},
      {R"({"label":"a"})", "missing field `value`"},
      {R"({})", "missing field `label`"},
      {R"({"label":1,"value":2})", "invalid type: integer `1`, expected a string"},
      {R"({"label":"a","value":null})", "invalid type: null, expected a string"},
      {R"([])", "invalid length 0, expected struct Chip with 2 elements"},
      {R"(["a"])", "invalid length 1, expected struct Chip with 2 elements"},
      {R"([1,"b"])", "invalid type: integer `1`, expected a string"},
      {R"(["a",true])", "invalid type: boolean `true`, expected a string"},
      {R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"},
      // The first two elements are read before the length is refused.
      {R"(["a",2,"c"])", "invalid type: integer `2`, expected a string"},
      {R"("a")", "invalid type: string \"a\", expected struct Chip"},
      {R"(null)", "invalid type: null, expected struct Chip"},
  };
  for (const auto& c : cases) {
    auto chip = agents::read_chip(json::parse(c.text));
    EXPECT_EQ(chip ? chip->label + "/" + chip->value : chip.error(), c.result) << c.text;
  }
}

TEST(Chips, ListsAndTheTurnReaders) {
  auto list = agents::read_chips(json::parse(R"([{"label":"Yes","value":"y"},["No","n"]])"));
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(*list, (std::vector<agents::Chip>{{"Yes", "y"}, {"No", "n"}}));
  EXPECT_EQ(agents::read_chips(json::parse(R"({"label":"a","value":"b"})")).error(),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(agents::read_chips(json::parse(R"([{"label":"a","value":"b"},5])")).error(),
            "invalid type: integer `5`, expected struct Chip");

  // The turn list drops chips it cannot read, never the turn; an empty
  // list stays a list.
  struct Case {
    const char* turn;
    std::optional<size_t> chips;
  } turns[] = {
      {R"({"text":"hi"})", std::nullopt},
      {R"({"chips":[]})", 0},
      {R"({"chips":[{"label":"a","value":"b"}]})", 1},
      {R"({"chips":[{"label":"a","value":"b"},5]})", std::nullopt},
      {R"({"chips":{"label":"a","value":"b"}})", std::nullopt},
  };
  for (const auto& t : turns) {
    auto chips = agents::turn_chips(json::parse(t.turn));
    EXPECT_EQ(chips ? std::optional(chips->size()) : std::nullopt, t.chips) << t.turn;
  }

  // A whole turn record: null is none, anything else must read.
  EXPECT_TRUE(agents::record_chips(nullptr)->empty());
  EXPECT_FALSE(agents::record_chips(json::parse(R"({"label":"a","value":"b"})")).has_value());
  EXPECT_FALSE(agents::record_chips(json::parse(R"([["a"]])")).has_value());
  EXPECT_EQ(agents::to_json(agents::Chip{"L", "V"}).dump(), R"({"label":"L","value":"V"})");
}

}  // namespace
