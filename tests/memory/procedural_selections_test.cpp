// The procedures pass's selections and embedding texts and the drafts'
// engagement totals, as case tables.
#include <gtest/gtest.h>

#include "memory/procedural/procedural.h"
#include "writing/drafts_records.h"
#include "storage/events_fixture.h"

namespace {

using V = std::vector<std::string>;

struct Item {
  std::string state, status, kind, scope, title, body;
  std::vector<std::string> steps;
  std::string trigger;
};

TEST(LineHelpers, SelectionsAndEmbeddingTexts) {
  std::vector<Item> items = {{"doing", "active", "style", "X", "Short posts", "", {}, ""},
                             {"done", "rejected", "workflow", "Ship", "Release", "Run it.", {"build", "tag"}, "Fridays"},
                             {"doing", "active", "routine", "", "Mail first", "", {}, "mornings"}};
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

class DisplayNames : public storage_test::EventStore {};

TEST_F(DisplayNames, OnlyPeopleWithAName) {
  exec("INSERT INTO people (id, display_name, kind, created_at) VALUES ('p1', 'Ana', 'person', 0)");
  EXPECT_EQ(procedural::display_names_for(s, {"p1", "p2"}), (std::map<std::string, std::string>{{"p1", "Ana"}}));
}

}  // namespace
