// The presentation of AT-SPI trees to the tree reader, without the apps:
// the rules on their own, and subtrees recorded from Mousepad, Firefox ESR
// and Chromium presented the way the desktop reader presents them and read
// by the real tree reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/tree.h"
#include "platform/atspi_memory.h"
#include "platform/atspi_present.h"
#include "tests/capture/in_order.h"

namespace {

using ax::present::Facts;
using ax::present::Piece;

const std::string kObj(ax::present::kEmbedded);

TEST(AtspiPresent, OwnTextBecomesRunsAroundEmbeddedChildren) {
  struct Case {
    const char* name;
    AtspiRole role;
    std::string text;
    size_t children;
    std::optional<std::vector<Piece>> want;
  } cases[] = {
      {"a web div with only text", ATSPI_ROLE_SECTION, "Ada Byron Can you send it?", 0,
       std::vector<Piece>{{std::nullopt, "Ada Byron Can you send it?"}}},
      {"a div around a link", ATSPI_ROLE_SECTION, "see " + kObj + " first.", 1,
       std::vector<Piece>{{std::nullopt, "see "}, {0, ""}, {std::nullopt, " first."}}},
      {"a paragraph around a link", ATSPI_ROLE_PARAGRAPH, "Hello " + kObj, 1,
       std::vector<Piece>{{std::nullopt, "Hello "}, {0, ""}}},
      {"only embedded children", ATSPI_ROLE_DOCUMENT_WEB, kObj + " " + kObj, 2, std::nullopt},
      // A mail editor's body: what is typed holds no element of its own.
      {"a document with only typed text", ATSPI_ROLE_DOCUMENT_WEB, "Hi Priya,\nSee you", 0,
       std::vector<Piece>{{std::nullopt, "Hi Priya,\nSee you"}}},
      {"a document's text around a quote", ATSPI_ROLE_DOCUMENT_WEB, "Sure.\n" + kObj, 1,
       std::vector<Piece>{{std::nullopt, "Sure.\n"}, {0, ""}}},
      // Chromium keeps a block's text on the block: it becomes a static text.
      {"a paragraph with only text", ATSPI_ROLE_PARAGRAPH, "Plain words", 0,
       std::vector<Piece>{{std::nullopt, "Plain words"}}},
      {"a list item with only text", ATSPI_ROLE_LIST_ITEM, "One", 0, std::vector<Piece>{{std::nullopt, "One"}}},
      {"an article with only text", ATSPI_ROLE_ARTICLE, "Post", 0, std::vector<Piece>{{std::nullopt, "Post"}}},
      // Their text is their name too, or a value of their own.
      {"a link without children keeps its value", ATSPI_ROLE_LINK, "Jan 3", 0, std::nullopt},
      {"a heading without children keeps its value", ATSPI_ROLE_HEADING, "Feed post", 0, std::nullopt},
      {"a button keeps its value", ATSPI_ROLE_PUSH_BUTTON, "Ad", 0, std::nullopt},
      {"a text box keeps its value", ATSPI_ROLE_ENTRY, "Ad", 0, std::nullopt},
      {"text children of its own (Chromium)", ATSPI_ROLE_SECTION, "Ada Byron Hi", 2, std::nullopt},
      {"more marks than children", ATSPI_ROLE_SECTION, kObj + "a" + kObj, 1, std::nullopt},
      {"a blank container", ATSPI_ROLE_PANEL, " \n ", 0, std::nullopt},
      {"a frame's marks are not its text", ATSPI_ROLE_FRAME, kObj + kObj, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ax::present::runs(c.role, c.text, c.children), c.want);
  }
  EXPECT_EQ(ax::present::presented_value(ATSPI_ROLE_PARAGRAPH, "Hello " + kObj, 1), std::nullopt);
  EXPECT_EQ(ax::present::presented_value(ATSPI_ROLE_PARAGRAPH, "Hello " + kObj, 0), "Hello ");
  EXPECT_EQ(ax::present::presented_value(ATSPI_ROLE_SECTION, "words", 0), std::nullopt);
}

TEST(AtspiPresent, OnlyTheOpenPageAndWhatIsOnScreen) {
  auto fact = [](AtspiRole r, bool showing, bool selected = false, std::optional<std::pair<int, int>> size = {}) {
    Facts f;
    f.role = r;
    f.showing = showing;
    f.selected = selected;
    f.size = size;
    return f;
  };
  Facts tabs;
  tabs.role = ATSPI_ROLE_PAGE_TAB_LIST;
  // A notebook shows the selected page, else the first showing one, else none.
  auto open = ax::present::children(tabs, {fact(ATSPI_ROLE_PAGE_TAB, false), fact(ATSPI_ROLE_PAGE_TAB, true, true)});
  ASSERT_TRUE(open.open_page);
  EXPECT_EQ(open.pieces, (std::vector<Piece>{{1, ""}}));
  EXPECT_EQ(ax::present::children(tabs, {fact(ATSPI_ROLE_PAGE_TAB, false), fact(ATSPI_ROLE_PAGE_TAB, true)}).pieces,
            (std::vector<Piece>{{1, ""}}));
  EXPECT_TRUE(ax::present::children(tabs, {fact(ATSPI_ROLE_PAGE_TAB, false)}).pieces.empty());

  Facts pane;
  pane.role = ATSPI_ROLE_PANEL;
  auto kept = ax::present::children(pane, {
                                              fact(ATSPI_ROLE_DOCUMENT_WEB, true),              // the tab in front
                                              fact(ATSPI_ROLE_DOCUMENT_WEB, false),             // a tab behind
                                              fact(ATSPI_ROLE_INTERNAL_FRAME, true, false, {{0, 0}}),  // a hidden frame
                                              fact(ATSPI_ROLE_INTERNAL_FRAME, true, false, {{800, 600}}),
                                              fact(ATSPI_ROLE_LABEL, false),  // only documents and frames are judged
                                          });
  EXPECT_FALSE(kept.open_page);
  EXPECT_EQ(kept.pieces, (std::vector<Piece>{{0, ""}, {3, ""}, {4, ""}}));

  // A word processor's status bar and rulers hold its state, not text.
  auto window = ax::present::children(pane, {fact(ATSPI_ROLE_STATUS_BAR, true), fact(ATSPI_ROLE_RULER, true),
                                             fact(ATSPI_ROLE_PARAGRAPH, true)});
  EXPECT_EQ(window.pieces, (std::vector<Piece>{{2, ""}}));
}

TEST(AtspiPresent, WhatShows) {
  struct Case {
    const char* name;
    bool showing, visible;
    std::optional<std::pair<int, int>> size;
    bool shows;
  } cases[] = {
      {"on screen", true, true, {{120, 30}}, true},
      {"size unknown", true, true, std::nullopt, true},
      {"a web block without a size of its own", true, true, {{-1, -1}}, true},
      {"a closed menu", false, true, {{1, 1}}, false},
      {"a hidden panel", false, false, {{1, 1}}, false},
      {"showing but not visible", true, false, {{120, 30}}, false},
      {"a panel of no width", true, true, {{0, 300}}, false},
      {"a panel of no height", true, true, {{300, 0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ax::present::shows(c.showing, c.visible, c.size), c.shows);
  }
}

// GTK 4 sets "showing" on windows only: inside one, what is visible shows.
// A toolkit that sets it keeps it as the rule.
TEST(AtspiPresent, ShowingWhereTheToolkitDoesNotMarkIt) {
  struct Case {
    const char* name;
    bool showing, visible, toolkit_marks, want;
  } cases[] = {
      {"GTK 3, on screen", true, true, true, true},
      {"GTK 3, a closed menu's item", false, true, true, false},
      {"GTK 4, a visible label", false, true, false, true},
      {"GTK 4, a hidden popover", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool showing = ax::present::showing_state(c.showing, c.visible, c.toolkit_marks);
    EXPECT_EQ(ax::present::shows(showing, c.visible, std::pair{200, 20}), c.want);
  }
}

// How each app's adaptor is asked: GetAll only where the toolkit is known
// to take it (Qt 5 dies on it; an app that does not tell is not risked),
// and no screen coordinates of GTK 4.
TEST(AtspiPresent, EachToolkitIsAskedWhatItAnswers) {
  constexpr auto kScreen = ATSPI_COORD_TYPE_SCREEN, kWindow = ATSPI_COORD_TYPE_WINDOW,
                 kParent = ATSPI_COORD_TYPE_PARENT;
  struct Case {
    const char* name;
    const char* version;
    bool get_all, marks_showing;
    uint32_t frame, view;
  } cases[] = {
      {"Qt", "5.15.8", false, true, kScreen, kScreen},
      {"GTK", "4.8.3", true, false, kWindow, kParent},
      {"gtk", "3.24.38", true, true, kScreen, kScreen},
      {"GAIL", "2.24.33", true, true, kScreen, kScreen},
      {"Gecko", "115.9.0", true, true, kScreen, kScreen},
      {"", "", false, true, kScreen, kScreen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.version);
    const auto t = ax::present::toolkit(c.name, c.version);
    EXPECT_EQ(t.takes_get_all, c.get_all);
    EXPECT_EQ(t.marks_showing, c.marks_showing);
    EXPECT_EQ(t.frame_coords, c.frame);
    EXPECT_EQ(t.view_coords, c.view);
  }
}

// The cells at the probe points of a sheet of `cols` x `rows` cells of
// `cw` x `ch` pixels placed at (x, y), as (row, column) in the order found.
std::vector<std::pair<int, int>> cells_found(int x, int y, int cols, int rows, int cw, int ch) {
  std::vector<std::pair<int, int>> cells;
  for (auto [px, py] : ax::present::probe_points(x, y, cols * cw, rows * ch)) {
    EXPECT_TRUE(px >= x && px < x + cols * cw && py >= y && py < y + rows * ch) << px << "," << py;
    const std::pair cell{(py - y) / ch, (px - x) / cw};
    if (std::find(cells.begin(), cells.end(), cell) == cells.end()) cells.push_back(cell);
  }
  return cells;
}

// A spreadsheet's sheet reports 2^31 - 1 children. It is not listed: the
// cells at points across it are read, each once and row by row, and no
// more points are asked than the bound, however big the sheet.
// Changes as an app sends them while a message opens, while it animates
// without end, and twice in a row: one read for each settled run, never
// more than one every few seconds.
TEST(AtspiPresent, ShownChangesAskForOneReadOnceSettled) {
  constexpr int64_t ms = 1'000'000;
  struct Step {
    int64_t at_ms;
    bool change;  // else: asked whether a read is due
    bool due = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"nothing changed", {{0, false}, {10'000, false}}},
      {"a page laid out in a burst",
       {{0, true}, {40, true}, {90, true}, {250, false}, {400, false, true}, {650, false}, {9'000, false}}},
      {"a second burst soon after waits out the interval",
       {{0, true}, {300, false, true}, {1'000, true}, {1'400, false}, {4'000, false}, {5'300, false, true},
        {5'600, false}}},
      {"changes without end ask for nothing",
       {{0, true}, {200, false}, {200, true}, {400, false}, {400, true}, {600, false}, {600, true}, {800, false}}},
  };
  for (const auto& c : cases) {
    ax::present::ShownChanges shown;
    for (const auto& s : c.steps) {
      if (s.change) shown.changed(s.at_ms * ms);
      else EXPECT_EQ(shown.due(s.at_ms * ms), s.due) << c.name << " at " << s.at_ms << " ms";
    }
  }
}

TEST(AtspiPresentRecorded, ASheetIsReadThroughTheCellsThatShow) {
  EXPECT_FALSE(ax::present::lists_children(2147483647));
  EXPECT_TRUE(ax::present::lists_children(300));
  struct Case {
    const char* name;
    int cols, rows, cw, ch;
    bool every_cell;
  } cases[] = {
      {"Calc's sheet in a small window", 10, 20, 64, 17, true},
      {"Calc's sheet at 1024 x 768", 14, 34, 64, 17, true},
      {"a full-screen sheet", 40, 60, 64, 17, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LE(ax::present::probe_points(70, 160, c.cols * c.cw, c.rows * c.ch).size(),
              static_cast<size_t>(ax::present::kMaxProbes));
    const auto cells = cells_found(70, 160, c.cols, c.rows, c.cw, c.ch);
    EXPECT_TRUE(std::is_sorted(cells.begin(), cells.end()));
    if (c.every_cell) EXPECT_EQ(cells.size(), static_cast<size_t>(c.cols * c.rows));
    else EXPECT_GT(cells.size(), 400u);
  }
  // A table that tells the rows and columns of its corner cells is asked
  // for the cells between them, whole rows from the top.
  const auto shown = ax::present::cell_range(3, 1, 4, 2);
  EXPECT_EQ(shown, (std::vector<std::pair<int, int>>{{3, 1}, {3, 2}, {4, 1}, {4, 2}}));
  EXPECT_EQ(ax::present::cell_range(0, 0, 45, 13).size(), 46u * 14u);
  const auto big = ax::present::cell_range(0, 0, 99, 99);
  ASSERT_EQ(big.size(), static_cast<size_t>(ax::present::kMaxProbes));
  EXPECT_EQ(big.back(), (std::pair{7, 99}));
  EXPECT_EQ(ax::present::cell_range(0, 0, 0, 2147483646).size(), static_cast<size_t>(ax::present::kMaxProbes));
  EXPECT_TRUE(ax::present::cell_range(5, 2, 4, 3).empty());
  EXPECT_TRUE(ax::present::cell_range(-1, 0, 4, 3).empty());
  EXPECT_TRUE(ax::present::probe_points(70, 160, 0, 340).empty());
  EXPECT_TRUE(ax::present::probe_points(70, 160, 640, -1).empty());

  // Read as the reader reads the sheet's cells: the rows' text in order.
  auto win = ax::titled("AXWindow", "budget.csv - LibreOffice Calc");
  auto sheet = win->add(ax::node("AXTable"));
  const std::vector<std::string> csv = {"Item", "Lead", "Due", "Budget", "Priya", "Friday"};
  for (auto [r, col] : cells_found(70, 160, 3, 2, 64, 17)) sheet->add(ax::node("AXCell", csv[r * 3 + col]));
  ax::MemoryTree tree;
  std::string all;
  for (const auto& t : capture::read_window_tree(tree, win).texts) all += t + "\n";
  EXPECT_TRUE(rig::in_order(all, {"Item", "Lead", "Due", "Budget", "Priya", "Friday"})) << all;
}

// A recorded element: AT-SPI role name, name, states ("show", "sele",
// "mult", "edit", and "invis" for one without the visible state), own text,
// children and, where it was asked, its size.
struct Rec {
  std::string role;
  std::string name;
  std::string states;
  std::optional<std::string> text;
  std::vector<Rec> kids;
  std::optional<std::pair<int, int>> size = std::nullopt;
};

AtspiRole role_of(const std::string& name) {
  for (int r = 0; r < ATSPI_ROLE_LAST_DEFINED; ++r)
    if (ax::present::atspi_role_name(static_cast<AtspiRole>(r)) == name) return static_cast<AtspiRole>(r);
  ADD_FAILURE() << "no AT-SPI role named " << name;
  return ATSPI_ROLE_UNKNOWN;
}

Facts facts_of(const Rec& r) {
  Facts f;
  f.role = role_of(r.role);
  f.showing = r.states.find("show") != std::string::npos;
  f.selected = r.states.find("sele") != std::string::npos;
  f.visible = r.states.find("invis") == std::string::npos;
  f.size = r.size;
  f.text = r.text;
  return f;
}

ax::MemRef build(const Rec& r);

// What the desktop reader hands over as the children of `r`.
std::vector<ax::MemRef> presented(const Rec& r) {
  std::vector<Facts> kids;
  for (const auto& k : r.kids) kids.push_back(facts_of(k));
  auto shown = ax::present::children(facts_of(r), kids);
  if (shown.open_page) return presented(r.kids[*shown.pieces[0].child]);
  std::vector<ax::MemRef> out;
  for (const auto& p : shown.pieces) out.push_back(p.child ? build(r.kids[*p.child]) : ax::node("AXStaticText", p.run));
  return out;
}

ax::MemRef build(const Rec& r) {
  const AtspiRole role = role_of(r.role);
  auto n = ax::titled(ax::present::role_name(role, r.states.find("mult") != std::string::npos),
                      r.name.empty() ? std::nullopt : std::optional<std::string>(r.name));
  n->value = ax::present::presented_value(role, r.text, r.kids.size());
  const Facts f = facts_of(r);
  n->shown = ax::present::shows(f.showing, f.visible, f.size);
  n->text_runs = r.text && ax::present::runs(role, *r.text, r.kids.size()).has_value();
  n->editable = r.states.find("edit") != std::string::npos;
  for (auto& k : presented(r)) n->add(k);
  return n;
}

std::vector<std::string> read(const Rec& window) {
  ax::MemoryTree tree;
  auto w = build(window);
  return capture::read_window_tree(tree, w).texts;
}

bool has(const std::vector<std::string>& texts, std::string_view s) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(s) != std::string::npos; });
}

TEST(AtspiPresentRecorded, MousepadReadsTheDocumentOfTheOpenTab) {
  const Rec page = {"page tab", "", "show,sele", std::nullopt,
                    {{"scroll pane", "", "show", std::nullopt,
                      {{"text", "", "show,mult", "I will send Priya the Q3 budget by Friday.\n", {}},
                       {"scroll bar", "", "", std::nullopt, {}}}}}};
  const Rec behind = {"page tab", "", "", std::nullopt,
                      {{"scroll pane", "", "", std::nullopt, {{"text", "", "mult", "Notes of the other tab\n", {}}}}}};
  const Rec window = {"frame", "promise.txt - Mousepad", "show", std::nullopt,
                      {{"filler", "", "show", std::nullopt,
                        {{"panel", "", "show", std::nullopt,
                          {{"label", "Warning: you are using the root account.", "show,mult",
                            "Warning: you are using the root account.", {}}}},
                         {"page tab list", "", "show", std::nullopt, {behind, page}}}}}};
  auto texts = read(window);
  EXPECT_TRUE(has(texts, "I will send Priya the Q3 budget by Friday.")) << ::testing::PrintToString(texts);
  EXPECT_FALSE(has(texts, "Notes of the other tab")) << ::testing::PrintToString(texts);
}

TEST(AtspiPresentRecorded, FirefoxReadsEachMessageInOrderAndNotTheTabBehind) {
  const Rec front = {"document web", "Team chat", "show", kObj + kObj + kObj,
                     {{"landmark", "", "show", kObj + " " + kObj,
                       {{"link", "Home", "show", "Home", {}}, {"link", "Settings", "show", "Settings", {}}}},
                      {"landmark", "", "show", kObj + kObj + kObj + kObj,
                       {{"heading", "Design review", "show", "Design review", {}},
                        {"section", "", "show", "Ada Byron Can you send the slides before Friday?", {}},
                        {"section", "", "show", "Me Myself Yes, I will send them on Thursday, see " + kObj + " first.",
                         {{"link", "the deck", "show", "the deck", {}}}},
                        {"section", "", "show", "Ada Byron Great, thanks.", {}}}},
                      {"landmark", "", "show", "Footer links and legal text", {}}}};
  const Rec behind = {"document web", "Other tab", "", kObj,
                      {{"paragraph", "", "", "Background tab words never read", {}}}};
  const Rec window = {
      "frame", "Team chat — Mozilla Firefox", "show", std::string(kObj) + kObj,
      {{"tool bar", "Navigation", "show", std::nullopt, {}},
       {"panel", "", "show", std::nullopt,
        {{"scroll pane", "", "show", std::nullopt, {{"internal frame", "", "show", std::nullopt, {front}}}},
         {"scroll pane", "", "", std::nullopt, {{"internal frame", "", "", std::nullopt, {behind}}}}}}}};
  auto texts = read(window);
  std::string all;
  for (const auto& t : texts) all += t + "\n";
  EXPECT_TRUE(rig::in_order(all, {"Ada Byron Can you send the slides before Friday?",
                                  "Me Myself Yes, I will send them on Thursday, see the deck first.",
                                  "Ada Byron Great, thanks."}));
  EXPECT_EQ(all.find("Background tab"), std::string::npos) << all;
}

// Chromium hands a row's text over twice: as the row's own text and as
// static text children. The children are read, once.
TEST(AtspiPresentRecorded, ChromiumReadsARowsTextOnce) {
  const Rec window = {"frame", "Team chat - Chromium", "show", std::nullopt,
                      {{"document web", "Team chat", "show", kObj,
                        {{"section", "", "show", "Ada Byron Can you send the slides before Friday?",
                          {{"static", "Ada Byron", "show", "Ada Byron", {}},
                           {"static", " Can you send the slides before Friday?", "show",
                            " Can you send the slides before Friday?", {}}}}}}}};
  auto texts = read(window);
  std::string all;
  for (const auto& t : texts) all += t;
  EXPECT_EQ(all, "Ada Byron Can you send the slides before Friday?") << ::testing::PrintToString(texts);
}

// Small windows as GTK and LibreOffice hand them over, read by the real
// reader: what is hidden is not read, separate elements' words stay apart,
// and the word processor's status bar is not text.
TEST(AtspiPresentRecorded, OnlyWhatShowsWithItsWordsApart) {
  const std::string doc = "I will send Priya the Q3 budget by Friday.";
  const Rec editor = {"scroll pane", "", "show", std::nullopt, {{"text", "", "show,mult,edit", doc, {}}}};
  struct Case {
    const char* name;
    std::vector<Rec> beside;  // next to the document in the window
    std::string want;         // the texts read, one a line
  } cases[] = {
      {"a closed popover of languages",
       {{"toggle button", "Plain Text", "show", std::nullopt, {}},
        {"panel", "", "", std::nullopt,
         {{"filler", "", "", std::nullopt,
           {{"list box", "", "", std::nullopt,
             {{"list item", "", "", std::nullopt, {{"label", "ABAP", "", "ABAP", {}}}},
              {"list item", "", "", std::nullopt, {{"label", "Python", "", "Python", {}}}}}}}}}}},
       doc},
      {"a side panel of no width",
       {{"panel", "", "show", std::nullopt, {{"label", "Documents", "show", "Documents", {}}}, std::pair{0, 700}}},
       doc},
      {"a hidden search bar",
       {{"panel", "", "show", std::nullopt,
         {{"panel", "", "invis", std::nullopt, {{"label", "Search", "invis", "Search", {}}}}}, std::pair{252, 1}}},
       doc},
      {"a status bar",
       {{"status bar", "", "show", std::nullopt,
         {{"label", "Page 1 of 1", "show", "Page 1 of 1", {}},
          {"label", "15 words, 104 characters", "show", "15 words, 104 characters", {}},
          {"label", "English (USA)", "show", "English (USA)", {}}}}},
       doc},
      // The header bar's title and folder beside the document: the window's
      // name, not its text.
      {"two adjacent labels",
       {{"filler", "", "show", std::nullopt,
         {{"label", "promise.txt", "show", "promise.txt", {}}, {"label", "~/Documents", "show", "~/Documents", {}}}}},
       doc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rec window = {"frame", "promise.txt - gedit", "show", std::nullopt, {editor}};
    for (const auto& b : c.beside) window.kids.push_back(b);
    std::string all;
    for (const auto& t : read(window)) all += (all.empty() ? "" : "\n") + t;
    EXPECT_EQ(all, c.want);
  }

  // LibreOffice Writer: each paragraph of the document an element of its
  // own, a ruler and the status bar beside it.
  const Rec writer = {
      "frame", "Untitled 1 - LibreOffice Writer", "show", std::nullopt,
      {{"ruler", "Horizontal Ruler", "show", std::nullopt, {}},
       {"document text", "", "show", std::nullopt,
        {{"paragraph", "", "show", "I will send the report by Friday.", {}},
         {"paragraph", "", "show", "Then the budget for " + kObj + ".",
          {{"link", "Lisbon", "show", "Lisbon", {}}}}}},
       {"status bar", "", "show", std::nullopt, {{"label", "Page 1 of 1", "show", "Page 1 of 1", {}}}}}};
  auto texts = read(writer);
  std::string all;
  for (const auto& t : texts) all += (all.empty() ? "" : "\n") + t;
  EXPECT_EQ(all, "I will send the report by Friday.\nThen the budget for Lisbon.");
}

}  // namespace
