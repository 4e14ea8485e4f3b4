// The selection rules and prompt-line layouts other subsystems borrow, as
// case tables.
#include <gtest/gtest.h>

#include "jobs/line_helpers.h"
#include "storage/events_fixture.h"

namespace {

using nlohmann::json;
using V = std::vector<std::string>;

TEST(LineHelpers, ActionKinds) {
  auto got = next_step::action_kinds_text({"research", "email", "unknown"});
  EXPECT_EQ(got, (V{"email (a Gmail draft)", "research (looking something up)"}));
  EXPECT_EQ(next_step::action_kind_description("fax"), "research (looking something up)");
  EXPECT_TRUE(next_step::action_kinds_text({}).empty());
}

struct Item {
  std::string state, status, kind, scope, title, body;
  std::vector<std::string> steps;
  std::string trigger;
};

TEST(LineHelpers, SelectionsAndEmbeddingTexts) {
  std::vector<Item> items = {{"doing", "active", "style", "X", "Short posts", "", {}, ""},
                             {"done", "rejected", "workflow", "Ship", "Release", "Run it.", {"build", "tag"}, "Fridays"},
                             {"doing", "active", "routine", "", "Mail first", "", {}, "mornings"}};
  EXPECT_EQ(dream::doing_items(items).size(), 2u);
  EXPECT_EQ(procedural::active_items(items).size(), 2u);
  ASSERT_EQ(procedural::rejected_items(items).size(), 1u);
  EXPECT_EQ(procedural::rejected_items(items)[0], &items[1]);
  EXPECT_EQ(procedural::embedding_texts(items),
            (V{"style X: Short posts", "workflow Ship: Release. Run it. Steps: build; tag When: Fridays",
               "routine : Mail first When: mornings"}));
}

TEST(LineHelpers, EditedDraftsAndEngagement) {
  auto edited = procedural::edited_drafts({
      {"same", R"(["Hello world!", "Second part"])", "hello world\n\nsecond part", 1, "x"},
      {"spacing", R"(["Hello  world"])", "Hello world ", 1, "x"},
      {"changed", R"(["Hello"])", "Hello there", 2, "LinkedIn"},
      {"junk", "not a list", "", 3, "x"},
      {"junk2", "not a list", "posted", 4, "twitter"},
  });
  ASSERT_EQ(edited.size(), 2u);
  EXPECT_EQ(edited[0], (procedural::EditedDraft{"changed", "Hello", "Hello there", 2, "LinkedIn"}));
  EXPECT_EQ(edited[1].drafted, "");
  EXPECT_EQ(edited[1].platform_label, "X");

  auto totals = drafts::engagement_totals({{std::nullopt, 3, std::nullopt, 2},
                                           {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                           {0.5, 1, 1, 1},
                                           {std::nullopt, 0, std::nullopt, std::nullopt}});
  EXPECT_EQ(totals, (std::vector<std::optional<int64_t>>{5, std::nullopt, std::nullopt, 0}));
}

TEST(LineHelpers, TextLines) {
  std::vector<profile::PersonFacts> people = {
      {"Ana", {{"works at Acme", "tentative"}, {"leads design", "confirmed"}}, "met in Pune"},
      {"Bo", {{"likes tea", "tentative"}}, std::nullopt},
      {"Cy", {{"runs ops", "user_confirmed"}}, ""}};
  EXPECT_EQ(profile::people_lines(people), (V{"  - Ana -- their leads design; met in Pune", "  - Cy -- their runs ops"}));

  const std::string long_answer(400, 'a');
  auto lines = profile::exchange_lines({{"How?", long_answer}, {"(nothing; Nimbo wrote this first)", long_answer}});
  EXPECT_EQ(lines[0], "- You asked: How?\n  Nimbo said: " + std::string(300, 'a'));
  EXPECT_EQ(lines[1].size(), std::string("- You asked: (nothing; Nimbo wrote this first)\n  Nimbo said: ").size() + 400);

  EXPECT_EQ(vocab::own_lines({{5, "You: hello\r\nNimbo: hi\nYou: bye"}, {1, "You: too old"}}, 2), (V{"hello", "bye"}));

  auto rules = your_voice::learned_rules(
      json::parse(R"([{"rule": " Short lines ", "scope": "X"}, {"rule": "  "}, {"rule": "No emoji", "app": "Slack"},
                      {"rule": "Third"}])"),
      2);
  EXPECT_EQ(rules, (std::vector<your_voice::LearnedRule>{{"Short lines", "X", std::nullopt},
                                                         {"No emoji", std::nullopt, "Slack"}}));
  EXPECT_TRUE(your_voice::learned_rules(json::object(), 5).empty());
}

class DisplayNames : public storage_test::EventStore {};

TEST_F(DisplayNames, OnlyPeopleWithAName) {
  exec("INSERT INTO people (id, display_name, kind, created_at) VALUES ('p1', 'Ana', 'person', 0)");
  EXPECT_EQ(procedural::display_names_for(s, {"p1", "p2"}), (std::map<std::string, std::string>{{"p1", "Ana"}}));
}

}  // namespace
