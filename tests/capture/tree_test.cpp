#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "capture/tree.h"
#include "core/clock.h"
#include "platform/atspi_memory.h"

namespace {

using ax::MemRef;
using ax::node;
using ax::titled;
using capture::read_window_tree;

MemRef text(std::string v) { return node("AXStaticText", std::move(v)); }

MemRef web(std::string url) {
  auto w = node("AXWebArea");
  w->url = std::move(url);
  return w;
}

MemRef with_classes(MemRef n, std::vector<std::string> c) {
  n->classes = std::move(c);
  return n;
}

// Every read of `n` after its first takes `ms`: the search for web areas
// reads each element once before the walk, as a read-ahead would answer it.
void slow_in_walk(const MemRef& n, vclock::ManualClock& clock, int64_t ms) {
  n->on_read = [&clock, ms, first = true]() mutable {
    if (!first) clock.advance_ms(ms);
    first = false;
  };
}

struct Reader : ::testing::Test {
  ax::MemoryTree tree;
  capture::WindowRead read(const MemRef& win) { return read_window_tree(tree, win); }
};

TEST_F(Reader, StopsAtTheElementLimitWithoutTimingOut) {
  auto win = node("AXWindow");
  auto list = win->add(node("AXGroup"));
  for (int i = 0; i < 9999; ++i) list->add(text("t" + std::to_string(i)));
  auto r = read(win);
  EXPECT_EQ(r.nodes, 4000u);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.texts.size(), 1u);  // consecutive texts with no sender join
}

TEST_F(Reader, LooksAtTheTimeEverySixtyFourElements) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  struct Case {
    int slow_at;       // visit number whose read takes the time
    int64_t ms;        // how long it takes
    uint64_t visited;  // elements visited
    bool timed_out;
  };
  // The reads of element 70 (between checks at 64 and 128) take over 4 s:
  // the walk stops at the check before visit 129. Exactly 4 s goes on.
  for (const Case c : {Case{70, 4001, 128, true}, Case{70, 4000, 300, false}}) {
    auto win = node("AXWindow");
    for (int i = 1; i < 300; ++i) {
      auto t = win->add(text("x"));
      if (i + 1 == c.slow_at) slow_in_walk(t, clock, c.ms);
    }
    auto r = read(win);
    EXPECT_EQ(r.nodes, c.visited);
    EXPECT_EQ(r.timed_out, c.timed_out);
  }
  vclock::install(nullptr);
}

TEST_F(Reader, ReadAheadAndWalkShareTheTimeLimit) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  struct Case {
    int64_t title_ms;     // the window's title read
    int64_t prefetch_ms;  // -1: the read-ahead takes all the time it is given
    int64_t given_ms;     // the time the read-ahead was given
    uint64_t visited;
    bool timed_out;
  };
  // Every element read takes 10 ms; 300 elements take 2.99 s.
  for (const Case c : {Case{0, 0, 3000, 300, false},
                       // 3 s ahead, then the check at 128 is past 4 s.
                       Case{0, -1, 3000, 128, true},
                       // The title read's time comes out of the read-ahead's share.
                       Case{1000, -1, 2000, 128, true},
                       // A read-ahead that overran still leaves a reading.
                       Case{0, 5000, 3000, 64, true}}) {
    SCOPED_TRACE(fmt::format("title {} ms, read-ahead {} ms", c.title_ms, c.prefetch_ms));
    auto win = node("AXWindow");
    bool title_read = false;
    win->on_read = [&] {
      if (!title_read) clock.advance_ms(c.title_ms);
      title_read = true;
    };
    for (int i = 1; i < 300; ++i) slow_in_walk(win->add(text("x")), clock, 10);
    int64_t given = -1;
    tree.on_prefetch = [&](int64_t max_ns) {
      given = max_ns;
      clock.advance_ns(c.prefetch_ms < 0 ? max_ns : c.prefetch_ms * 1'000'000);
    };
    auto r = read(win);
    EXPECT_EQ(given, c.given_ms * 1'000'000);
    EXPECT_EQ(r.nodes, c.visited);
    EXPECT_EQ(r.timed_out, c.timed_out);
  }
  vclock::install(nullptr);
}

TEST_F(Reader, ChildrenBelowDepthTwentyFourAreNotRead) {
  auto win = node("AXWindow");
  MemRef at = win;
  for (int d = 1; d <= 25; ++d) at = at->add(node("AXGroup"));
  at->value = "deep";
  at->role = "AXStaticText";
  at->add(text("deeper"));
  auto r = read(win);
  EXPECT_EQ(r.texts, (std::vector<std::string>{"deep"}));
}

TEST_F(Reader, WebAreaRestartsDepthAndKeepsOnlyPageText) {
  auto win = titled("AXWindow", "Browser");
  win->add(node("AXToolbar"))->add(text("Back"));
  win->add(text("Tab strip"));
  MemRef at = win;
  for (int d = 1; d <= 22; ++d) at = at->add(node("AXGroup"));
  auto blank = at->add(web("about:blank"));
  auto page = at->add(web("https://chat.example/room"));
  page->title = "Page title";
  MemRef p = page;
  for (int d = 1; d <= 24; ++d) p = p->add(node("AXGroup"));
  p->add(text("Hello from the page"));
  auto r = read(win);
  EXPECT_EQ(r.texts, (std::vector<std::string>{"Hello from the page"}));
  EXPECT_EQ(r.web_area_fragments, 1u);
  EXPECT_EQ(r.page_url, "https://chat.example/room");
  (void)blank;
}

// A menu bar's items and a toolbar's buttons are not gone through on every
// read in search of a page: a browser whose bookmarks menu holds thousands
// of entries still finds the page that comes after it, and an office
// window's menus and toolbars cost no reads.
TEST_F(Reader, TheSearchForAPageDoesNotGoThroughMenusOrToolbars) {
  auto win = titled("AXWindow", "Browser");
  auto bar = win->add(node("AXMenuBar"));
  auto bookmarks = bar->add(titled("AXMenuBarItem", "Bookmarks"))->add(node("AXMenu"));
  for (int i = 0; i < 3000; ++i) bookmarks->add(titled("AXMenuItem", "Bookmark " + std::to_string(i)));
  auto tools = win->add(node("AXToolbar"));
  for (int i = 0; i < 500; ++i) tools->add(titled("AXButton", "Tool " + std::to_string(i)));
  // Deeper than the menu's items, as a page sits in a browser's window.
  MemRef at = win;
  for (int d = 0; d < 4; ++d) at = at->add(node("AXGroup"));
  auto page = at->add(web("https://notes.example/today"));
  page->add(text("Call the dentist"));
  const uint64_t before = tree.batch_reads();
  auto r = read(win);
  EXPECT_EQ(r.texts, (std::vector<std::string>{"Call the dentist"}));
  EXPECT_EQ(r.page_url, "https://notes.example/today");
  EXPECT_LT(tree.batch_reads() - before, 50u);
}

TEST_F(Reader, WindowWithoutWebAreaKeepsEverything) {
  auto win = node("AXWindow");
  win->add(text("one"));
  win->add(node("AXButton"));
  win->add(text("two"));
  auto r = read(win);
  EXPECT_EQ(r.texts, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(r.web_area_fragments, 0u);
}

// An app's own words in a native window are not read: a question with its
// answers' buttons, a device notice beside its chooser, a welcome under the
// menu bar, an empty box's hint, a panel docked beside the content with
// nothing to type into. Beside them, what the user writes is.
TEST_F(Reader, AnAppsQuestionsNoticesHintsAndDockedLogsAreNotRead) {
  auto question = node("AXWindow");
  question->add(titled("AXImage", "Question"));
  question->add(text("Migration of configuration"));
  question->add(text("Configuration for another app found.\nDo you want to migrate this configuration?"));
  auto answers = question->add(node("AXGroup"));
  answers->add(titled("AXButton", "No"));
  answers->add(titled("AXButton", "Yes"));
  EXPECT_EQ(read(question).texts, std::vector<std::string>{});

  auto notice = node("AXWindow");
  notice->add(text("Please check your scanner is connected and powered on."));
  notice->add(node("AXComboBox"));
  notice->add(titled("AXButton", std::nullopt, "Refresh device list"));
  EXPECT_EQ(read(notice).texts, std::vector<std::string>{});

  auto welcome = node("AXWindow");
  welcome->add(node("AXMenuBar"))->add(titled("AXMenu", "Buddies"));
  welcome->add(text("Welcome!\n\nYou have no accounts enabled."));
  EXPECT_EQ(read(welcome).texts, std::vector<std::string>{});

  // Labels with no sentence among them, or with no control beside them,
  // are what the window shows.
  auto labels = node("AXWindow");
  labels->add(text("Ana"));
  labels->add(titled("AXButton", "Call"));
  EXPECT_EQ(read(labels).texts, std::vector<std::string>{"Ana"});
  auto prose = node("AXWindow");
  prose->add(text("The crew meets at noon."));
  EXPECT_EQ(read(prose).texts, std::vector<std::string>{"The crew meets at noon."});

  auto hint = node("AXWindow");
  auto search = hint->add(node("AXTextField", "Search for Subject or From"));
  search->description = "Search for Subject or From";
  search->editable = true;
  auto typed = hint->add(node("AXTextField", "Lease"));
  typed->description = "Search for Subject or From";
  typed->editable = true;
  hint->add(node("AXTextArea", "Call Ana at 4"))->editable = true;
  EXPECT_EQ(read(hint).texts, (std::vector<std::string>{"Lease", "Call Ana at 4"}));

  auto docks = node("AXWindow");
  docks->add(node("AXOutline"))->add(node("AXRow"))->add(text("crew"));
  docks->add(titled("AXWindow", "SQL Log"))->add(node("AXTextArea", "PRAGMA database_list;"));
  docks->add(titled("AXWindow", "Execute SQL"))->add(node("AXTextArea", "SELECT name FROM crew;"))->editable = true;
  EXPECT_EQ(read(docks).texts, (std::vector<std::string>{"crew", "SELECT name FROM crew;"}));
}

// A role badge is dropped only in a chat's web view; a native sheet's
// header "Owner" is the user's text.
TEST_F(Reader, RoleWordsAreBadgesOnlyInWebViews) {
  auto sheet = node("AXWindow");
  auto header = sheet->add(node("AXTable"))->add(node("AXRow"));
  for (const char* cell : {"Item", "Owner", "Due"}) header->add(node("AXStaticText", cell));
  EXPECT_EQ(read(sheet).texts, (std::vector<std::string>{"Item Owner Due"}));

  auto chat = node("AXWindow");
  auto members = chat->add(web("https://chat.example/"))->add(node("AXList"));
  members->add(node("AXStaticText", "Ann Lee"));
  members->add(node("AXStaticText", "Owner"));
  EXPECT_EQ(read(chat).texts, (std::vector<std::string>{"Ann Lee"}));
}

// Trees as the desktop's apps present them, built by hand after their
// accessibility trees: a widget's name is not what the window says.
TEST_F(Reader, WidgetNamesAreNotContent) {
  struct Case {
    const char* app;
    MemRef win;
    std::vector<std::string> want;
  };
  // A sheet's cells are named for their address; a cell whose text was not
  // read (outside the rows asked) says nothing.
  auto calc = titled("AXWindow", "plan.csv - LibreOffice Calc");
  auto sheet = calc->add(titled("AXDocumentSpreadsheet", "Sheet1"))->add(titled("AXTable", "Sheet Sheet1"));
  for (auto [addr, v] : {std::pair{"A1", "Item"}, {"B1", "Owner"}, {"C1", "Due"}}) {
    auto c = sheet->add(node("AXCell", v));
    c->title = addr;
  }
  for (const char* addr : {"D1", "E1", "A2", "B2", "O45"}) sheet->add(titled("AXCell", addr, addr));
  auto blank_cell = sheet->add(node("AXCell", ""));
  blank_cell->title = "F1";

  // The slide sorter's Properties deck: the layouts are an icon view whose
  // items carry only their names.
  auto impress = titled("AXWindow", "talk.odp - LibreOffice Impress");
  auto deck = impress->add(titled("AXGroup", "Properties"))->add(titled("AXGroup", "Layouts"));
  deck->add(text("Layouts"));
  auto layouts = deck->add(titled("AXList", "Layouts"));
  for (const char* l : {"Blank Slide", "Title Slide", "Title, Content", "Title and 2 Content", "Title Only",
                        "Centered Text", "Title, 2 Content and Content", "Title, 4 Content", "Title, 6 Content"})
    layouts->add(titled("AXListItem", l, l));
  impress->add(node("AXDocumentPresentation", "Dock paint order"));

  // A mail app's folder pane: one row per folder, named and never read as
  // text, beside the message being read.
  auto geary = titled("AXWindow", "");
  auto folders = geary->add(node("AXSplitGroup"))->add(node("AXScrollArea"))->add(node("AXList"));
  for (const char* f : {"ann@example.org", "Inbox", "Drafts", "Sent", "Trash", "Archive"})
    folders->add(titled("AXListItem", f));
  geary->add(node("AXTextArea", "Could you paint the dock by Thursday?"));

  // Thunderbird's account set-up (its first start): a form of entries
  // named by the labels beside them, a welcome banner, and footer links in
  // native lists. Its answers alone (here the login's name it fills in)
  // are a form's, not the window's text; beside what the user writes, as
  // in a compose window, they are read.
  auto thunderbird = titled("AXWindow", "Home - Mozilla Thunderbird");
  auto hub = thunderbird->add(node("AXWindow"))->add(node("AXGroup"));
  auto banner = hub->add(node("AXGroup"))->add(node("AXGroup"));
  banner->subrole = "AXLandmarkBanner";
  banner->add(node("AXHeading", "Welcome to Thunderbird"));
  auto form = hub->add(node("AXGroup"));
  for (auto [label, typed] : {std::pair{"Full name*", "root"}, {"Email address*", ""}}) {
    auto field = form->add(node("AXTextField", typed));
    field->title = label;
    form->add(titled("AXStaticText", label))->value = label;
  }
  auto footer = hub->add(node("AXGroup"))->add(node("AXGroup"));
  auto buttons = footer->add(node("AXList"));
  buttons->add(node("AXListItem", ""));
  auto next = buttons->add(titled("AXListItem", "Continue"));
  next->value = "";
  next->add(titled("AXButton", "Continue"));
  auto links = footer->add(node("AXList"));
  for (const char* l : {"Support", "Release notes", "Donate", "Privacy Policy"}) {
    auto item = links->add(titled("AXListItem", l));
    item->value = "";
    item->add(titled("AXLink", l))->value = l;
  }

  auto compose = titled("AXWindow", "Write: Budget");
  auto to = compose->add(titled("AXTextField", "To"));
  to->value = "priya@example.org";
  compose->add(node("AXTextArea", "The deck is attached."));

  // A web page's list items are its text.
  auto page = node("AXWindow");
  page->add(web("https://docs.example/"))->add(node("AXList"))->add(titled("AXListItem", "Buy rope"));

  const Case cases[] = {
      {"calc", calc, {"Item Owner Due"}},
      {"impress", impress, {"Dock paint order"}},
      {"geary", geary, {"Could you paint the dock by Thursday?"}},
      {"thunderbird", thunderbird, {}},
      {"compose", compose, {"priya@example.org\nThe deck is attached."}},
      {"web", page, {"Buy rope"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.win).texts, c.want) << c.app;
}

// A window that shows nothing but a list of named items (a file manager's
// folder, as pcmanfm-qt presents it) is read as those names; its places
// pane and its own warning stay out. Beside other text the names are
// choices' labels again.
TEST_F(Reader, ListItemNamesAreTheTextOfAWindowThatShowsNothingElse) {
  auto files = [] {
    auto win = titled("AXWindow", "files");
    auto split = win->add(node("AXSplitGroup"));
    auto places = split->add(node("AXOutline"));
    for (const char* p : {"Places", "Desktop", "Trash"}) places->add(titled("AXCell", p));
    auto list = split->add(node("AXGroup"))->add(node("AXList"));
    for (const char* f : {"Budget for Priya.txt", "Ferry timetable.ods"}) {
      list->add(titled("AXListItem", f));
      auto column = list->add(titled("AXListItem", "plain text document"));
      column->shown = false;
    }
    win->add(text("Root Instance"));
    return win;
  };
  EXPECT_EQ(read(files()).texts, (std::vector<std::string>{"Budget for Priya.txt", "Ferry timetable.ods"}));
  auto beside = files();
  beside->add(node("AXTextArea", "Notes on the budget"));
  EXPECT_EQ(read(beside).texts, (std::vector<std::string>{"Notes on the budget"}));
}

TEST_F(Reader, TextChoicePerRole) {
  struct Case {
    MemRef n;
    std::vector<std::string> want;
  };
  auto field_empty = node("AXTextField", "");
  field_empty->title = "Search";
  auto field_none = titled("AXTextField", "Subject");
  auto heading = node("AXHeading", "");
  heading->title = "Heading title";
  auto stat = node("AXStaticText", "");
  stat->title = "ignored";
  stat->description = "the description";
  auto stat_nodesc = node("AXStaticText", "");
  stat_nodesc->title = "ignored";
  auto long_button = node("AXButton", "Ann Lee, 3 unread messages");
  auto short_button = node("AXButton", "Send");
  auto area_desc = titled("AXTextArea", std::nullopt, "only a description");
  // A document view's own name is the widget's; its text is read.
  auto viewer = titled("AXDocumentFrame", "Document View", "Document View");
  auto writer = titled("AXDocumentText", "lighthouse - LibreOffice Document");
  auto written = node("AXDocumentText", "The lighthouse opens at nine.");
  written->title = "lighthouse - LibreOffice Document";
  const Case cases[] = {
      {viewer, {}},
      {writer, {}},
      {written, {"The lighthouse opens at nine."}},
      {field_empty, {}},
      {field_none, {"Subject"}},
      {heading, {"Heading title"}},
      {stat, {"the description"}},
      {stat_nodesc, {}},
      {long_button, {"Ann Lee, 3 unread messages"}},
      {short_button, {}},
      {area_desc, {}},
  };
  for (const auto& c : cases) {
    auto win = node("AXWindow");
    win->add(c.n);
    EXPECT_EQ(read(win).texts, c.want) << c.n->role << " " << c.n->title.value_or("");
  }
}

TEST_F(Reader, JoinsOnlyNeighbouringElements) {
  auto win = node("AXWindow");
  auto g = win->add(node("AXGroup"));  // seq 2
  g->text_runs = true;                  // its children are runs of its own text
  g->add(text("Hel"));                  // 3
  g->add(text("lo"));                   // 4
  g->add(node("AXGroup"));              // 5: no text
  g->add(text("World"));                // 6
  auto r = read(win);
  ASSERT_EQ(r.fragments.size(), 2u);
  EXPECT_EQ(r.fragments[0].text, "Hello");
  EXPECT_EQ(r.fragments[0].seq, 4u);
  EXPECT_EQ(r.fragments[1].text, "World");
}

// Neighbouring texts of separate elements stay words: a space between
// labels, a line break between blocks; the runs of one element's text and
// what it embeds join as its text has them.
TEST_F(Reader, SeparateElementsKeepTheirWordsApart) {
  struct Case {
    const char* name;
    std::function<MemRef()> window;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"two adjacent labels",
       [] {
         auto win = node("AXWindow");
         auto bar = win->add(node("AXGroup"));
         bar->add(text("15 words, 104 characters"));
         bar->add(text("Default Page Style"));
         bar->add(text("English (USA)"));
         return win;
       },
       {"15 words, 104 characters Default Page Style English (USA)"}},
      {"a view's name is not its text",
       [] {
         auto win = node("AXWindow");
         win->add(titled("AXDocumentFrame", "Document View"))->add(text("Comet"));
         return win;
       },
       {"Comet"}},
      {"two paragraphs",
       [] {
         auto win = node("AXWindow");
         auto doc = win->add(node("AXDocumentText"));
         doc->add(node("AXParagraph", "I will send the report by Friday."));
         doc->add(node("AXParagraph", "Then the budget."));
         return win;
       },
       {"I will send the report by Friday.\nThen the budget."}},
      {"white space already between them",
       [] {
         auto win = node("AXWindow");
         win->add(text("Ada Byron"));
         win->add(text(" Can you send it?"));
         return win;
       },
       {"Ada Byron Can you send it?"}},
      {"a link inside a paragraph's text",
       [] {
         auto win = node("AXWindow");
         auto p = win->add(node("AXParagraph"));
         p->text_runs = true;
         p->add(text("Read the "));
         p->add(node("AXLink", "plan"));
         p->add(text(", then reply."));
         return win;
       },
       {"Read the plan, then reply."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.window()).texts, c.want);
  }
}

// Only what the app says is on screen is read: a closed popover, a hidden
// panel and everything inside them are left out, wherever they sit. A
// web page is read whole (its engine marks what is scrolled away as not
// showing too).
TEST_F(Reader, OnlyWhatShowsIsRead) {
  auto win = titled("AXWindow", "notes.txt - gedit");
  win->add(node("AXTextArea", "I will send Priya the Q3 budget by Friday."));
  auto popover = win->add(node("AXPopover"));
  popover->shown = false;
  auto list = popover->add(node("AXList"));
  for (const char* lang : {"ABAP", "Ada", "Python"}) list->add(text(lang));
  auto panel = win->add(node("AXGroup"));
  panel->shown = false;
  panel->add(text("Documents"));
  auto spinner = win->add(text("Loading…"));
  spinner->shown = false;
  auto r = read(win);
  EXPECT_EQ(r.texts, (std::vector<std::string>{"I will send Priya the Q3 budget by Friday."}));

  auto browser = titled("AXWindow", "Page");
  auto page = browser->add(web("https://example.org/long"));
  page->add(node("AXParagraph", "First screen"));
  page->add(node("AXParagraph", "Scrolled below"))->shown = false;
  EXPECT_EQ(read(browser).texts, (std::vector<std::string>{"First screen\nScrolled below"}));
}

TEST_F(Reader, AHeaderClassIsChromeOnlyOnAHeadingOrBanner) {
  auto win = node("AXWindow");
  auto page = win->add(web("https://chat.example/"));
  page->add(with_classes(node("AXLink", "Ada Byron"), {"header-sender"}));
  page->add(node("AXGroup"));
  page->add(with_classes(node("AXHeading", "Inbox"), {"header"}));
  page->add(node("AXGroup"));
  page->add(text("Can you send it?"));
  EXPECT_EQ(read(win).texts, (std::vector<std::string>{"Ada Byron", "Can you send it?"}));
}

TEST_F(Reader, TerminalScreenWithoutItsBlankRowsAndBarePrompt) {
  auto win = titled("AXWindow", "Terminal - ann@desk: ~");
  std::string screen = "ann@desk:~$ cat todo.txt\nSend Priya the budget   \n\n\n\nCall the bank\n";
  screen += "ann@desk:~$ \n";
  for (int i = 0; i < 22; ++i) screen += "\n";
  win->add(node("AXTerminal", screen));
  EXPECT_EQ(read(win).texts,
            (std::vector<std::string>{"ann@desk:~$ cat todo.txt\nSend Priya the budget\n\nCall the bank"}));
}

TEST_F(Reader, ParagraphTextIsNotRepeatedByItsStaticChild) {
  // Chromium exposes the paragraph's text on the paragraph and again on a
  // static child; WebKit puts links as embedded objects.
  auto win = node("AXWindow");
  auto page = win->add(web("https://example.org/"));
  auto para = page->add(node("AXParagraph", "Meet at noon tomorrow"));
  para->add(text("Meet at noon tomorrow"));
  // The link's place in the paragraph text is the embedded-object mark the
  // platform layer removes; the link's own text follows and joins.
  auto para2 = page->add(node("AXParagraph", "See the "));
  para2->add(node("AXLink", "plan"));
  auto r = read(win);
  EXPECT_EQ(r.texts, (std::vector<std::string>{"Meet at noon tomorrow", "See the plan"}));
}

TEST_F(Reader, FailedReadsCountAsAbsent) {
  auto win = node("AXWindow");
  auto broken = win->add(node("AXGroup"));
  broken->batch_fails = true;
  broken->add(text("child of a broken element"));
  auto closed = win->add(node("AXGroup"));
  closed->children_fail = true;
  closed->add(text("never seen"));
  auto r = read(win);
  EXPECT_EQ(r.texts, (std::vector<std::string>{"child of a broken element"}));
}

TEST_F(Reader, PasswordEntryIsNotedAndNeverRead) {
  auto win = node("AXWindow");
  auto pw = win->add(node("AXTextField", "hunter2"));
  pw->role = "AXSecureTextField";
  auto r = read(win);
  EXPECT_TRUE(r.secure_field);
}

TEST_F(Reader, ChatRowsSendersAndDirections) {
  auto win = titled("AXWindow", "Chat | Dana Scully | Microsoft Teams");
  auto page = win->add(web("https://chat.example/"));
  auto list = page->add(with_classes(node("AXGroup"), {"chat-list"}));
  list->add(text("Other conversation"));
  auto header = page->add(with_classes(node("AXGroup"), {"chat-header"}));
  header->add(text("12 members"));
  auto row1 = page->add(with_classes(node("AXGroup"), {"message__row", "msg-in"}));
  row1->add(with_classes(titled("AXGroup", "Fox Mulder (@fox)"), {"username"}));
  row1->add(text("The truth is out there"));
  row1->add(with_classes(node("AXGroup"), {"timestamp"}))->add(text("10:42"));
  auto row2 = page->add(with_classes(node("AXGroup"), {"message__row", "is-out"}));
  row2->add(with_classes(titled("AXGroup", "Dana Scully"), {"username"}));
  row2->add(text("Admin"));
  row2->add(text("I doubt it"));
  page->add(text("Loose footer text"));
  auto r = read(win);
  EXPECT_EQ(r.thread, "Dana Scully");
  EXPECT_EQ(r.group, true);
  ASSERT_EQ(r.fragments.size(), 2u) << ::testing::PrintToString(r.texts);
  EXPECT_EQ(r.fragments[0].text, "The truth is out there");
  EXPECT_EQ(r.fragments[0].sender, "Fox Mulder");
  EXPECT_EQ(r.fragments[0].direction, "incoming");
  EXPECT_EQ(r.fragments[1].text, "I doubt it");
  EXPECT_EQ(r.fragments[1].sender, "Dana Scully");
  EXPECT_EQ(r.fragments[1].direction, "outgoing");
}

// A message's second paragraph carries no sender of its own: it stays
// with its message; what is outside the message list is left out.
TEST_F(Reader, APieceWithoutASenderStaysWithItsMessageInTheThread) {
  auto win = node("AXWindow");
  auto page = win->add(web("https://chat.example/"));
  auto thread = page->add(titled("AXGroup", std::nullopt, "Messages in chat with Ann Lee"));
  thread->add(titled("AXGroup", std::nullopt, "Message from Ann Lee"))->add(text("Can you send it?"));
  thread->add(node("AXParagraph", "And the notes from Monday."));
  page->add(node("AXParagraph", "Loose footer text"));
  auto r = read(win);
  ASSERT_EQ(r.fragments.size(), 1u) << ::testing::PrintToString(r.texts);
  EXPECT_EQ(r.fragments[0].text, "Can you send it?\nAnd the notes from Monday.");
  EXPECT_EQ(r.fragments[0].sender, "Ann Lee");
  EXPECT_EQ(r.thread, "Ann Lee");
}

TEST_F(Reader, OwnNameFromConversationListAndToolbar) {
  auto win = node("AXWindow");
  auto page = win->add(web("https://chat.example/"));
  auto list = page->add(with_classes(node("AXGroup"), {"chatlist"}));
  list->add(text("Jo March"));
  list->add(text("(You)"));
  auto r = read(win);
  EXPECT_EQ(r.self_names, (std::vector<std::string>{"Jo March"}));

  auto win2 = node("AXWindow");
  auto page2 = win2->add(web("https://chat.example/"));
  auto tb = page2->add(node("AXToolbar"));
  tb->add(titled("AXButton", std::nullopt, "User:    "));
  tb->add(titled("AXButton", std::nullopt, "User: Amy March"));
  EXPECT_EQ(read(win2).self_names, (std::vector<std::string>{"Amy March"}));
}

TEST_F(Reader, MailTableFirstCellIsTheRowSender) {
  auto win = node("AXWindow");
  auto page = win->add(web("https://mail.example/"));
  auto row = page->add(node("AXRow"));
  row->add(text("unread"));
  row->add(text("Beth March"));
  row->add(text("Picnic on Sunday"));
  auto r = read(win);
  EXPECT_TRUE(r.texts.empty()) << ::testing::PrintToString(r.texts);
}

TEST_F(Reader, SlackKeepsTheWindowWithMostText) {
  ax::MemoryTree::App app;
  app.info = {.pid = 42, .name = "Slack", .bundle_id = "Slack"};
  app.element = node("AXApplication");
  auto w0 = app.element->add(titled("AXWindow", "zero"));
  auto w1 = app.element->add(titled("AXWindow", "one"));
  w1->add(text(std::string(1200, 'a')));
  auto w2 = app.element->add(titled("AXWindow", "two"));
  w2->add(text(std::string(1200, 'b')));
  tree.add_app(app);
  auto got = capture::read_slack_windows(tree, app.element, "Slack");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first.get(), w2.get());
  EXPECT_FALSE(capture::read_slack_windows(tree, app.element, "org.gnome.Nautilus"));
  (void)w0;
}

TEST(ChatText, PureRules) {
  using capture::direction_from_classes;
  EXPECT_EQ(direction_from_classes({"msg-in"}, "you sent this"), "incoming");
  EXPECT_EQ(direction_from_classes({}, "You sent this"), "outgoing");
  EXPECT_EQ(direction_from_classes({"bubble-outgoingish"}, std::nullopt), "outgoing");
  EXPECT_EQ(direction_from_classes({"is-outer"}, std::nullopt), std::nullopt);
  EXPECT_EQ(direction_from_classes({"is-out-first"}, std::nullopt), "outgoing");

  EXPECT_EQ(capture::teams_chat_title("Chat |  | Microsoft Teams"), std::nullopt);
  auto g = capture::thread_from_prompt("Type a message to group Book club");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->first, "Book club");
  EXPECT_TRUE(g->second);
  auto p = capture::thread_from_prompt("Message to Ann");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->first, "Ann");
  EXPECT_FALSE(p->second);
  EXPECT_FALSE(capture::thread_from_prompt("Message to " + std::string(81, 'x')));

  EXPECT_TRUE(capture::member_count_line("12 members"));
  EXPECT_FALSE(capture::member_count_line("members of the board 12"));
  EXPECT_FALSE(capture::looks_like_name("ABC"));
  EXPECT_FALSE(capture::looks_like_name("Inbox"));
  EXPECT_EQ(capture::undouble("Ann LeeAnn Lee"), "Ann Lee");
  struct View {
    const char* title;
    bool view;
  };
  for (const auto& v : {View{"  ** Direct Messages ** ", true}, View{"Inbox \u2022", true},
                        View{"\U0001F4AC Chats", true}, View{"Messages \u2709\uFE0F", true},
                        View{"\u00BB Notifications (3) \u00AB", false}, View{"Chats with Ann", false},
                        View{"Ann Lee", false}, View{"Inbox\u00E9", false}, View{"\u00C9 Inbox", false}})
    EXPECT_EQ(capture::is_messaging_view(v.title), v.view) << v.title;

  EXPECT_EQ(capture::x_dm_sender("Ann Lee 10:42 PM"), "Ann Lee");
  EXPECT_EQ(capture::x_dm_sender("You 9:05"), "You");
  EXPECT_EQ(capture::x_dm_sender("Ann 10:4"), "Ann 10:4");
  EXPECT_TRUE(capture::is_x_dm_address("https://www.x.com/i/chat/123"));
  EXPECT_FALSE(capture::is_x_dm_address("https://x.com/home"));
}

}  // namespace

namespace {

// A label beside a window's content is the app's own: a sheet drawn on a
// canvas with its sum in a row of labels, an editor's warning that it runs
// as root. Where the window shows no content, its labels are its text.
TEST_F(Reader, LabelsOutsideTheWindowsContentAreNotText) {
  struct Case {
    const char* name;
    const char* content;  // the content's role, or none
    std::vector<std::string> want;
  } cases[] = {
      {"a canvas", "AXDrawingArea", {}},
      {"an editor", "AXTextArea", {"Notes for Priya"}},
      {"a file list", "AXList", {"budget.txt"}},
      {"nothing", nullptr, {"Sum = 0\nRoot Instance"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto win = node("AXWindow");
    auto body = win->add(node("AXGroup"));
    if (c.content) {
      auto content = body->add(node(c.content));
      if (std::string(c.content) == "AXTextArea") content->value = "Notes for Priya";
      if (std::string(c.content) == "AXList") content->add(text("budget.txt"));
    }
    win->add(node("AXGroup"))->add(node("AXGroup"))->add(text("Sum = 0"));
    win->add(titled("AXStaticText", "Root Instance"));
    EXPECT_EQ(read(win).texts, c.want);
  }
}

}  // namespace

namespace {

// Beside the pane of a split view that holds the text the user edits or
// reads, the panes that hold none are the app's tools (an editor's symbol
// list and message log); a split view with text in each pane, or in none,
// is read whole.
TEST_F(Reader, PanesBesideTheTextAreTheAppsTools) {
  auto editor = node("AXWindow");
  auto outer = editor->add(node("AXSplitGroup"));
  auto inner = outer->add(node("AXSplitGroup"));
  inner->add(node("AXGroup"))->add(node("AXScrollArea"))->add(node("AXList"))->add(text("main()"));
  inner->add(node("AXGroup"))->add(node("AXTextArea", "Send Priya the budget"));
  auto log = outer->add(node("AXGroup"))->add(node("AXTable"));
  log->add(node("AXCell", "23:08:35: This is Geany 1.38."));

  auto chat = node("AXWindow");
  auto panes = chat->add(node("AXSplitGroup"));
  panes->add(node("AXTextArea", "Ann: lunch at noon?"));
  panes->add(node("AXGroup"))->add(node("AXTextArea", "Yes, see you there"));

  auto files = node("AXWindow");
  auto browser = files->add(node("AXSplitGroup"));
  browser->add(node("AXList"))->add(text("Places"));
  browser->add(node("AXTable"))->add(node("AXCell", "budget.txt"));

  const struct {
    const char* name;
    ax::MemRef win;
    std::vector<std::string> want;
  } cases[] = {
      {"editor", editor, {"Send Priya the budget"}},
      {"chat", chat, {"Ann: lunch at noon?", "Yes, see you there"}},
      {"files", files, {"Places", "budget.txt"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.win).texts, c.want) << c.name;
}

}  // namespace

namespace {

MemRef field(std::string label, std::string value) {
  auto f = titled("AXTextField", std::move(label));
  f->value = std::move(value);
  return f;
}

// Only a window that shows a conversation is one: a native chat client's
// log of stamped lines beside the box the user writes in, or pieces the
// chat rules gave a sender or direction. A contact list with its welcome
// text, a channel tree beside a topic and an input line, or a saved log in
// an editor (the one box there is the log itself) shows none; a web page's
// chat rules decide for themselves.
TEST_F(Reader, OnlyAWindowThatShowsAConversationIsOne) {
  const std::string log = "(12:01:02) bruno: hi Alex, could you send me the budget?\n(12:01:30) alex: sure";
  auto pidgin = titled("AXWindow", "bruno");
  auto panes = pidgin->add(node("AXSplitGroup"));
  panes->add(node("AXScrollArea"))->add(node("AXTextArea", log));
  panes->add(node("AXScrollArea"))->add(node("AXTextArea", ""));

  auto buddies = titled("AXWindow", "Buddy List");
  auto list = buddies->add(node("AXScrollArea"))->add(node("AXOutline"));
  for (const char* b : {"Buddies", "bruno"}) list->add(node("AXRow"))->add(node("AXCell", b));
  buddies->add(text("Welcome to Pidgin! You have no accounts enabled."));
  buddies->add(text("Enable your accounts from the Accounts window at Accounts->Manage Accounts."));

  auto hexchat = titled("AXWindow", "HexChat: alex @ irc.test / #team");
  auto tree_pane = hexchat->add(node("AXSplitGroup"));
  auto channels = tree_pane->add(node("AXOutline"));
  for (const char* c : {"irc.test", "#team"}) channels->add(node("AXRow"))->add(node("AXCell", c));
  auto chat = tree_pane->add(node("AXGroup"));
  chat->add(field("", "Plans for Q3"));
  chat->add(node("AXDrawingArea"));
  chat->add(field("", ""));

  auto saved = titled("AXWindow", "team.log - Mousepad");
  saved->add(node("AXScrollArea"))->add(node("AXTextArea", log));

  auto rows_with_senders = titled("AXWindow", "Team");
  auto row = rows_with_senders->add(titled("AXGroup", "", "Message from Ann"));
  row->add(text("Lunch at noon?"));

  auto page = node("AXWindow");
  page->add(web("https://chat.example/room"))->add(text("Welcome to the room"));

  const struct {
    const char* name;
    MemRef win;
    bool conversation;
  } cases[] = {
      {"a conversation window", pidgin, true},  {"a buddy list", buddies, false},
      {"a channel tree", hexchat, false},       {"a saved log", saved, false},
      {"rows with senders", rows_with_senders, true}, {"a web page", page, true},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.win).shows_conversation, c.conversation) << c.name;
}

// What an app asks or says on its own is not what the user wrote or read:
// a form of settings (entries beside check boxes and choices, its list of
// networks included), a lone short display value, an info bar or a
// notification. Beside a text area the text area is read; a compose
// window's fields, beside the text they go with, are read too.
TEST_F(Reader, AnAppsFormsDisplaysAndNoticesAreNotText) {
  auto network_list = titled("AXWindow", "Network List - HexChat");
  auto user = network_list->add(titled("AXGroup", "User Information"));
  for (auto [label, nick] : {std::pair{"Nick name:", "root"}, {"Second choice:", "root_"}, {"Third choice:", "root__"},
                             {"User name:", "root"}}) {
    user->add(titled("AXStaticText", label))->value = label;
    user->add(field(label, nick));
  }
  auto networks = network_list->add(node("AXScrollArea"))->add(node("AXTable"));
  for (const char* n : {"2600net", "Libera.Chat", "OFTC"}) networks->add(node("AXRow"))->add(node("AXCell", n));
  network_list->add(titled("AXCheckBox", "Skip network list on startup"));
  network_list->add(titled("AXCheckBox", "Show favorites only"));
  network_list->add(titled("AXButton", "Connect"));

  auto beside = [](MemRef part) {
    auto win = titled("AXWindow", "notes");
    win->add(part);
    win->add(node("AXScrollArea"))->add(node("AXTextArea", "Notes the user wrote"));
    return win;
  };
  auto form = [] {
    auto f = titled("AXGroup", "Account");
    f->add(field("Server:", "irc.test"));
    f->add(field("Nick:", "alex"));
    f->add(titled("AXCheckBox", "Remember password"));
    return f;
  };

  auto calculator = titled("AXWindow", "galculator");
  calculator->add(node("AXGroup"))->add(text("0"));
  for (const char* k : {"7", "8", "9", "+"}) calculator->add(titled("AXButton", k));
  auto sentence = titled("AXWindow", "status");
  sentence->add(text("The backup of the Q3 budget folder finished at noon today."));

  auto infobar = [] {
    auto bar = node("AXInfoBar");
    bar->add(text("Help us make LibreOffice even better!"));
    bar->add(titled("AXButton", "Get involved"));
    return bar;
  };
  auto notice_alone = titled("AXWindow", "viewer");
  notice_alone->add(infobar());
  auto alert = node("AXNotification");
  alert->add(text("The file changed on disk."));
  notice_alone->add(alert);

  // An office suite's notice bar drawn as panes: its line in a text box
  // the user cannot type into, beside its icon and its button.
  auto drawn_bar = [] {
    auto bar = node("AXGroup");
    bar->add(node("AXScrollArea"))->add(node("AXTextArea", "Help us make LibreOffice even better!"));
    bar->add(node("AXGroup"))->add(node("AXImage"));
    bar->add(node("AXGroup"))->add(titled("AXButton", "Get involved"));
    return bar;
  };
  // A calculator whose display is a text view among its keys; the same
  // shape where the box takes typing is a short note.
  auto keypad = [](bool typing) {
    auto win = titled("AXWindow", "galculator");
    auto top = win->add(node("AXGroup"));
    auto box = top->add(node("AXGroup"))->add(node("AXScrollArea"))->add(node("AXTextArea", "42"));
    box->editable = typing;
    for (const char* k : {"<-", "C", "AC"}) top->add(node("AXGroup"))->add(titled("AXToggle", k));
    return win;
  };
  // A conversation's log, which takes no typing, beside the box to write in.
  auto conversation = titled("AXWindow", "bruno");
  auto pane = conversation->add(node("AXGroup"));
  pane->add(node("AXScrollArea"))->add(node("AXTextArea", "(10:42) bruno: hi"));
  pane->add(node("AXTextArea", ""))->editable = true;
  pane->add(titled("AXButton", "Send"));

  auto compose = titled("AXWindow", "Write: Budget");
  compose->add(field("To", "priya@example.org"));
  compose->add(field("Subject", "Budget deck"));
  compose->add(titled("AXCheckBox", "Return receipt"));
  compose->add(node("AXTextArea", "The deck is attached."));

  const struct {
    const char* name;
    MemRef win;
    std::vector<std::string> want;
  } cases[] = {
      {"a network list", network_list, {}},
      {"a form beside a text area", beside(form()), {"Notes the user wrote"}},
      {"a display", calculator, {}},
      {"a sentence", sentence, {"The backup of the Q3 budget folder finished at noon today."}},
      {"a display beside a text area", beside(text("0")), {"Notes the user wrote"}},
      {"an info bar beside a text area", beside(infobar()), {"Notes the user wrote"}},
      {"notices alone", notice_alone, {}},
      {"a drawn notice bar beside a text area", beside(drawn_bar()), {"Notes the user wrote"}},
      {"a display drawn as a text view", keypad(false), {}},
      {"a short note among buttons", keypad(true), {"42"}},
      {"a conversation's log", conversation, {"(10:42) bruno: hi"}},
      {"a compose window", compose, {"priya@example.org Budget deck", "The deck is attached."}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.win).texts, c.want) << c.name;
}

// A list in a pane of a split view, beside a wider pane that shows what is
// picked from it, is the app's navigation: a character map's scripts
// beside its grid of characters (which has no text), a picture viewer's
// places beside the pictures it draws, give nothing. The
// same list where it is the wider pane, or with no sizes known, is read.
TEST_F(Reader, AListBesideWhatItPicksIsNavigation) {
  auto charmap = [](double list_width, double grid_width) {
    auto win = titled("AXWindow", "Character Map");
    auto split = win->add(node("AXSplitGroup"));
    auto side = split->add(node("AXScrollArea"));
    if (list_width > 0) side->size = std::pair{list_width, 600.0};
    auto scripts = side->add(node("AXTable"));
    for (const char* s : {"Arabic", "Armenian", "Latin"}) scripts->add(node("AXRow"))->add(node("AXCell", s));
    auto main = split->add(node("AXGroup"));
    if (grid_width > 0) main->size = std::pair{grid_width, 600.0};
    auto grid = main->add(node("AXTable"));
    for (const char* c : {"A", "B", "C"}) grid->add(titled("AXCell", c));
    return win;
  };
  EXPECT_EQ(read(charmap(200, 700)).texts, std::vector<std::string>{});
  EXPECT_EQ(read(charmap(700, 200)).texts, (std::vector<std::string>{"Arabic", "Armenian", "Latin"}));
  EXPECT_EQ(read(charmap(0, 0)).texts, (std::vector<std::string>{"Arabic", "Armenian", "Latin"}));
  // A chat client's channel tree in a split view of its own, beside the
  // wider split of the channel and the names in it.
  auto chat = titled("AXWindow", "alex @ irc.test / #quay - HexChat");
  auto outer = chat->add(node("AXSplitGroup"));
  auto lone = outer->add(node("AXSplitGroup"));
  lone->size = std::pair{128.0, 368.0};
  auto tree_pane = lone->add(node("AXGroup"));
  tree_pane->size = std::pair{128.0, 368.0};
  auto channels = tree_pane->add(node("AXScrollArea"))->add(node("AXTable"));
  for (const char* c : {"irc.test", "#quay"}) channels->add(node("AXRow"))->add(node("AXCell", c));
  auto channel = outer->add(node("AXSplitGroup"));
  channel->size = std::pair{505.0, 368.0};
  auto names_pane = channel->add(node("AXGroup"));
  names_pane->size = std::pair{505.0, 368.0};
  auto names = names_pane->add(node("AXTable"));
  for (const char* n : {"bruno", "alex"}) names->add(node("AXRow"))->add(node("AXCell", n));
  EXPECT_EQ(read(chat).texts, (std::vector<std::string>{"bruno", "alex"}));
  // A picture viewer's places beside the grid of pictures it draws itself
  // (with no role the bus knows, and no text): the places are its
  // navigation; a picture's comment shown beside the grid is read.
  auto viewer = [](bool comment) {
    auto win = titled("AXWindow", "Pictures");
    auto split = win->add(node("AXSplitGroup"));
    auto side = split->add(node("AXGroup"));
    side->size = std::pair{250.0, 700.0};
    auto places = side->add(node("AXScrollArea"))->add(node("AXTable"));
    for (const char* p : {"Home Folder", "Pictures", "Computer"}) places->add(node("AXCell"))->add(node("AXCell", p));
    auto main = split->add(node("AXGroup"));
    main->size = std::pair{1000.0, 700.0};
    main->add(node("AXScrollArea"))->add(node("AXUnknown"));
    if (comment) main->add(node("AXScrollArea"))->add(node("AXTextArea", "Signed at the notary on Friday"));
    return win;
  };
  EXPECT_EQ(read(viewer(false)).texts, std::vector<std::string>{});
  EXPECT_EQ(read(viewer(true)).texts, std::vector<std::string>{"Signed at the notary on Friday"});
}

// Only an http or https address with a host is one a person can open
// again, and so stored with a read; an app's own scheme is not.
TEST(PageAddress, OnlyAWebAddressIsOne) {
  for (const char* a : {"https://example.org/", "HTTP://Example.org/a?b=1"}) EXPECT_TRUE(capture::is_web_address(a)) << a;
  for (const char* a : {"mail://local/Inbox/1?mode=0&headers_collapsable=1", "bogus-help-list:/", "file:///tmp/a.html",
                        "about:blank", "https://", "https:///path", "javascript:alert(1)", ""})
    EXPECT_FALSE(capture::is_web_address(a)) << a;
}

}  // namespace
