// Sheet and deck proposals: the tab reader's limits, the sheet card, and
// which deck a revision may rebuild.
#include "tests/google/actions_fixture.h"

namespace {

using actions_test::json;
using actions_test::ojson;
using actions_test::Proposals;

json rows_of(size_t n, size_t cells = 2) {
  json rows = json::array();
  for (size_t r = 0; r < n; ++r) {
    json row = json::array();
    for (size_t c = 0; c < cells; ++c) row.push_back("r" + std::to_string(r) + "c" + std::to_string(c));
    rows.push_back(row);
  }
  return rows;
}

TEST(SheetTabs, TheReaderKeepsTenTabsOf500RowsOf26Cells) {
  json tabs = json::parse(R"([
    {"name": "  Q1's plan ", "rows": [[" a ", 3.5, true, null, [], {"k": 1}, -2]]},
    {"name": "Empty", "rows": []},
    {"rows": [["x"]]},
    {"name": "   ", "rows": ["not a row", []]}
  ])");
  tabs.push_back({{"name", "Wide"}, {"rows", rows_of(1, 30)}});
  tabs.push_back({{"name", "Long"}, {"rows", rows_of(600, 1)}});
  tabs.push_back("not a tab");
  for (int i = 0; i < 3; ++i) tabs.push_back({{"name", "T" + std::to_string(i)}, {"rows", json::parse(R"([["v"]])")}});
  tabs.push_back({{"name", "Eleventh"}, {"rows", json::parse(R"([["v"]])")}});
  const auto read = actions::read_tabs(tabs);
  std::vector<std::string> names;
  for (const auto& t : read) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Q1's plan", "Sheet3", "Sheet4", "Wide", "Long", "T0", "T1", "T2"}));
  EXPECT_EQ(read[0].rows, (std::vector<std::vector<std::string>>{{"a", "3.5", "true", "", "", "", "-2"}}));
  EXPECT_EQ(read[2].rows, std::vector<std::vector<std::string>>(1));  // an empty row stays, unpadded
  EXPECT_EQ(read[3].rows[0].size(), 26u);
  EXPECT_EQ(read[3].rows[0][25], "r0c25");
  EXPECT_EQ(read[4].rows.size(), 500u);
  EXPECT_FALSE(actions::parse_tab(0, json{{"name", "x"}}));
  EXPECT_TRUE(actions::read_tabs(json{{"name", "x"}}).empty());
}

TEST(SheetTabs, APreviewShowsTwelveRowsAndCountsTheRest) {
  actions::Tab tab{"People", {}};
  for (const auto& row : rows_of(20)) tab.rows.push_back({row[0], row[1]});
  const std::string block = actions::tab_preview(tab);
  EXPECT_TRUE(block.starts_with("People\nr0c0 | r0c1\nr1c0 | r1c1\n")) << block;
  EXPECT_TRUE(block.ends_with("\nr11c0 | r11c1\n… 8 more rows")) << block;
  actions::Tab header{"Only", {{"Name", "Age"}}};
  EXPECT_EQ(actions::tab_preview(header), "Only\nName | Age");
  EXPECT_EQ(actions::sheet_preview({header, header}), "Only\nName | Age\n\nOnly\nName | Age");
  EXPECT_EQ(actions::body_rows({header, tab}), 19u);
}

TEST_F(Proposals, ASheetCardCountsRowsBelowEachHeader) {
  EXPECT_EQ(actions::propose_spreadsheet(json::parse(R"({"title": "Plan", "tabs": [{"name": "A", "rows": []}]})")),
            "create_spreadsheet needs a title and at least one tab with rows.");
  EXPECT_EQ(actions::propose_spreadsheet(json::parse(R"({"title": " ", "tabs": [{"rows": [["a"]]}]})")),
            "create_spreadsheet needs a title and at least one tab with rows.");
  EXPECT_EQ(card_count(), 0u);
  const std::string answer = actions::propose_spreadsheet(json::parse(
      R"({"title": "Plan", "tabs": [{"name": "Head", "rows": [["Name"]]}, {"rows": [["H"], [1], [2]]}]})"));
  auto card = only_card();
  EXPECT_EQ(answer, actions::proposed_reply(card));
  EXPECT_EQ(card.kind, "sheet");
  EXPECT_EQ(card.title, "Google Sheets · Plan (2 rows)");
  EXPECT_EQ(card.preview, "Head\nName\n\nSheet2\nH\n1\n2");
  EXPECT_EQ(card.payload.dump(),
            R"({"title":"Plan","tabs":[{"name":"Head","rows":[["Name"]]},{"name":"Sheet2","rows":[["H"],["1"],["2"]]}]})");
}

class Decks : public Proposals {
 protected:
  static json slides() {
    return json::parse(R"([{"layout": "cover", "title": "Hello"}, {"title": "Points", "points": ["a", "b"]}])");
  }
  // A deck card this app made and carried out, in a chat.
  actions::PendingAction made_deck(std::optional<std::string> session, const std::string& title,
                                   const std::string& id) {
    actions::set_session(session);
    auto card = actions::propose("slides", "Google Slides · " + title, "p",
                                 ojson{{"title", title}, {"theme", "ember"}, {"image_style", ""}, {"slides", ojson::array()}});
    actions::set_session(std::nullopt);
    card.state = "done";
    card.link = "https://docs.google.com/presentation/d/" + id + "/edit";
    actions::clear_cards_for_tests();
    return card;
  }
};

TEST_F(Decks, ANewDeckNamesItsThemeAndSlides) {
  EXPECT_EQ(actions::propose_presentation(json{{"title", "Talk"}, {"slides", json::array()}}),
            "create_presentation needs a title and at least one slide with a title.");
  actions::propose_presentation(json{{"title", "Talk"}, {"theme", " FOREST "}, {"slides", slides()}});
  auto card = only_card();
  EXPECT_EQ(card.kind, "slides");
  EXPECT_EQ(card.title, "Google Slides · Talk (2 slides)");
  EXPECT_EQ(card.payload["theme"], "forest");
  EXPECT_EQ(card.payload["image_style"], "");
  EXPECT_EQ(card.payload["slides"].size(), 2u);
  EXPECT_TRUE(card.preview.starts_with("Forest theme\n\n1. Hello")) << card.preview;
  actions::clear_cards_for_tests();
  actions::propose_presentation(json{{"title", "Talk"}, {"theme", "sunset"}, {"slides", slides()}});
  EXPECT_EQ(only_card().payload["theme"], "ember");
}

TEST_F(Decks, ARevisionFindsTheDeckThisAppMadeThisChatFirst) {
  const std::string none =
      "Quillet hasn't made a deck it can change yet. Use create_presentation for a new one; a deck the user made "
      "themselves can't be edited.";
  // A bare id or another link is no deck link.
  EXPECT_EQ(actions::propose_deck_update(db, json{{"deck", "1AbCdEfGhIjKlMn"}, {"slides", slides()}}), none);
  EXPECT_EQ(actions::propose_deck_update(db, json{{"deck", "https://x.org/d/1AbCdEfGhIjKlMn"}}), none);

  auto other = made_deck("chat-other", "Other deck", "otherDeckId12345");
  auto mine = made_deck("chat-1", "My deck", "myDeckId1234567");
  actions::remember_card(mine);
  actions::remember_card(other);  // newer, but of another chat
  actions::set_session("chat-1");
  // No slides: nothing proposed, the earlier payload shown as indented JSON.
  EXPECT_EQ(actions::propose_deck_update(db, json{{"deck", "not a link"}}),
            "The deck as it is now:\n" + mine.payload.dump(2) +
                "\n\nCall revise_presentation again with the COMPLETE new version (title, theme, image_style and "
                "every slide), keeping what the user didn't ask to change.");
  EXPECT_EQ(card_count(), 2u);
  actions::propose_deck_update(db, json{{"slides", slides()}});
  auto update = actions::cards_where([](const actions::PendingAction& c) { return c.kind == "deck_update"; });
  ASSERT_EQ(update.size(), 1u);
  EXPECT_EQ(update[0].title, "Google Slides · update My deck (2 slides)");
  EXPECT_EQ(update[0].payload["replace"], "myDeckId1234567");
  EXPECT_EQ(update[0].session_id, "chat-1");

  // In a chat that made no deck, the newest deck of any chat is the target.
  actions::set_session("chat-new");
  actions::propose_deck_update(db, json{{"title", "New name"}, {"slides", slides()}});
  update = actions::cards_where([](const actions::PendingAction& c) { return c.kind == "deck_update"; });
  ASSERT_EQ(update.size(), 2u);
  EXPECT_EQ(update[1].payload["replace"], "otherDeckId12345");
  EXPECT_EQ(update[1].title, "Google Slides · update New name (2 slides)");
}

TEST_F(Decks, ADeckGivenByLinkIsReadOrRebuiltUnderItsLink) {
  actions::propose_deck_update(
      db, json{{"deck", "see https://docs.google.com/presentation/d/linkedDeck12345/edit"}, {"slides", slides()}});
  auto card = only_card();
  EXPECT_EQ(card.title, "Google Slides · update Deck (2 slides)");
  EXPECT_EQ(card.payload["replace"], "linkedDeck12345");
  // Without slides the deck is read from Google; a deck it cannot read says why.
  const std::string answer =
      actions::propose_deck_update(db, json{{"deck", "https://docs.google.com/presentation/d/missingDeck9876/edit"}});
  EXPECT_TRUE(answer.starts_with("The deck as it is now:\n(couldn't read it: ")) << answer;
  EXPECT_EQ(card_count(), 1u);
}

}  // namespace
