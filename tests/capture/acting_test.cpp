// Typing, sending and clearing in another app's box, finding boxes and
// windows, against the in-memory tree with exact limits.
#include <gtest/gtest.h>

#include "acting_fixture.h"
#include "capture/paste.h"
#include "core/log.h"
#include "core/text.h"

namespace {

using namespace screen_look;
using acting_test::Acting;

// Whether the draft left the box, with the sentence.
std::string sending(const Result<std::string>& r) { return r ? "sent: " + *r : "not sent: " + r.error(); }

std::string value_of(const ax::MemRef& n) { return n->value.value_or(""); }

template <class T>
bool outcome_is(const std::expected<Typed, TypeOutcome>& r) {
  return !r && std::holds_alternative<T>(r.error());
}

TEST(ActingTexts, BoxStateFromValuePlaceholderAndCount) {
  acting_test::MemoryWindows unused;
  auto tree = std::make_shared<ax::MemoryTree>();
  auto d = std::make_shared<Desk>();
  d->ax = tree;
  install_desk(d);
  struct Case {
    std::optional<std::string> value, placeholder;
    bool hides;
    BoxTextState want;
  };
  const std::string twenty(20, 'x');
  Case cases[] = {
      {"", std::nullopt, false, BoxTextState::Empty},
      {"hello", std::nullopt, false, BoxTextState::HasText},
      // The grey placeholder read as the value is empty...
      {"Search", "Search", false, BoxTextState::Empty},
      // ...a shortcut hint too, unless it lacks " to " and "press ".
      {"Press \u2318K to search", std::nullopt, false, BoxTextState::Empty},
      {"\u2318K search", std::nullopt, false, BoxTextState::HasText},
      // A box that hides its text is judged by its count.
      {"abcdefghijkl", twenty, true, BoxTextState::HasText},
      {"", std::nullopt, true, BoxTextState::Empty},
  };
  for (const auto& c : cases) {
    auto b = ax::node("AXTextField");
    b->has_text = true;
    b->value = c.value;
    b->hides_text = c.hides;
    b->placeholder = c.placeholder;
    EXPECT_EQ(box_state(b), c.want) << c.value.value_or("-");
  }
  install_desk(nullptr);
}

TEST(ActingTexts, ComparingWhatABoxShows) {
  EXPECT_EQ(normalize_box_text("  It\u2019s \u201Cdone\u201D \u2014 really\u2026 \u200B\n\n ok  "),
            "It's \"done\" - really. ok");
  EXPECT_TRUE(box_shows("It's done - really.", "It\u2019s done \u2014 really\u2026"));
  // Words under three letters: anything shown will do.
  EXPECT_TRUE(box_shows("x", "ok on it"));
  EXPECT_FALSE(box_shows("", "ok on it"));
  EXPECT_FALSE(box_shows("the deck", "send the deck by friday please"));
  EXPECT_TRUE(box_shows("send the deck friday", "send the deck by friday please"));
  EXPECT_EQ(text_length("Hi \U0001F44B\U0001F3FD"), 5u);  // code points, as AT-SPI counts
}

TEST(ActingTexts, MatchingABoxByName) {
  auto box = [](std::vector<std::string> labels, double w = 100, double h = 20) {
    FieldInfo f;
    f.labels = std::move(labels);
    f.width = w, f.height = h;
    return std::pair{f, ax::Element()};
  };
  BoxList boxes = {box({"Subject"}), box({"To", "Recipients"}), box({"Message body"}, 500, 300),
                   box({"Search mail"})};
  auto found = [](const BoxMatch& m) { return std::holds_alternative<Found>(m) ? int(std::get<Found>(m).index) : -1; };
  EXPECT_EQ(found(match_box(boxes, "subject")), 0);
  EXPECT_EQ(found(match_box(boxes, "the recipients")), 1);  // a label inside the asked words
  EXPECT_EQ(found(match_box(boxes, "search")), 3);           // asked words inside a label
  EXPECT_TRUE(std::holds_alternative<NotFound>(match_box(boxes, "--")));
  BoxList plain = {box({"A"}, 10, 10), box({"B"}, 300, 200), box({"C"}, 0, 0)};
  EXPECT_EQ(found(match_box(plain, "body")), 1);
  BoxList twins = {box({"Name"}), box({"Name"})};
  auto several = match_box(twins, "name");
  ASSERT_TRUE(std::holds_alternative<Several>(several));
  EXPECT_EQ(std::get<Several>(several).names, (std::vector<std::string>{"Name", "Name"}));
}

TEST(ActingTexts, SplittingMentions) {
  auto parts = split_mentions("hi @anna.k and @Bob Lee!", {"Anna K", "Bob Lee"});
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(std::get<Text>(parts[0]).text, "hi ");
  EXPECT_EQ(std::get<Mention>(parts[1]).name, "Anna K");
  EXPECT_EQ(std::get<Text>(parts[2]).text, ".k and ");
  EXPECT_EQ(std::get<Mention>(parts[3]).name, "Bob Lee");
  EXPECT_EQ(std::get<Text>(parts[4]).text, "!");
  // "@annabel" is not "@anna".
  EXPECT_EQ(split_mentions("@annabel", {"Anna"}).size(), 1u);
  // Letters whose lower case has another length before the mention: the
  // mention is still found where it stands.
  for (const std::string before : {"\u212A\u212A\u212A\u212A\u212A\u212A ", "\u0130\u0130 ", "\u1E9E "}) {
    SCOPED_TRACE(before);
    auto shifted = split_mentions(before + "@Ann hi", {"Ann"});
    ASSERT_EQ(shifted.size(), 3u);
    EXPECT_EQ(std::get<Text>(shifted[0]).text, before);
    EXPECT_EQ(std::get<Mention>(shifted[1]).name, "Ann");
    EXPECT_EQ(std::get<Text>(shifted[2]).text, " hi");
  }
}

TEST_F(Acting, TypesVerifiesAndRecordsTheDraft) {
  const std::string text = "Can you send the deck by Friday? \u2615";
  auto r = type_into_focused("Fixture", text, {}, true, false, false);
  ASSERT_TRUE(r) << typing_outcome_text(r.error());
  EXPECT_TRUE(r->verified);
  EXPECT_EQ(value_of(box), text);
  auto d = typed_draft_for("Fixture");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->text, text);
  EXPECT_EQ(d->before, 0u);
  EXPECT_EQ(d->after, text_length(text));
  EXPECT_EQ(box_label(*r, 7), "Typed 7 words into Fixture's message box. Not sent: they read it and send it.");
  // The box's own insert took the text: no keys were needed.
  EXPECT_TRUE(keyboard->log.empty());

  // A second typing while the draft is still there, then after 900 s.
  EXPECT_TRUE(outcome_is<EarlierTextStillThere>(type_into_focused("Fixture", "more", {}, true, false, false)));
  clock.advance_ms(900'000);
  EXPECT_TRUE(outcome_is<BoxHasText>(type_into_focused("Fixture", "more", {}, true, false, false)));
  EXPECT_EQ(value_of(box), text);
}

TEST_F(Acting, FocusedFieldTextNeverReadsAPassword) {
  auto pw = window->add(ax::node("AXSecureTextField"));
  pw->has_text = true;
  pw->value = "hunter2";
  tree->set_focus(pw);
  EXPECT_EQ(focused_field_text(), std::nullopt);
  tree->set_focus(box);
  box->value = "draft line";
  EXPECT_EQ(focused_field_text(), "draft line");
}

TEST_F(Acting, RefusesBeforeTypingAnything) {
  // A password field.
  auto pw = window->add(ax::node("AXSecureTextField"));
  pw->has_text = true;
  pw->value = "hunter2";
  tree->set_focus(pw);
  EXPECT_TRUE(outcome_is<PasswordField>(type_into_focused("Fixture", "hello", {}, true, true, false)));
  EXPECT_EQ(value_of(pw), "hunter2");
  EXPECT_FALSE(read_focused_box());

  // A selection, even when told to add after.
  tree->set_focus(box);
  box->value = "keep this";
  tree->set_selected_range(box, ax::Range{0, 4});
  EXPECT_TRUE(outcome_is<SelectionWouldBeReplaced>(type_into_focused("Fixture", "hello", {}, true, true, false)));
  EXPECT_EQ(value_of(box), "keep this");

  // Not a text box.
  auto button = window->add(ax::titled("AXButton", "Go"));
  tree->set_focus(button);
  EXPECT_TRUE(outcome_is<NoTextBox>(type_into_focused("Fixture", "hello", {}, true, false, false)));
  EXPECT_FALSE(typed_draft());
}

TEST_F(Acting, InsertRefusedFallsBackToKeysOnce) {
  box->edit_iface = false;
  auto r = type_into_focused("Fixture", "Lunch at noon works", {}, true, false, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(value_of(box), "Lunch at noon works");
  EXPECT_EQ(keyboard->log, (std::vector<std::string>{"text:Lunch at noon works"}));
  // No key could be posted at all: nothing typed, nothing recorded.
  set_typed_draft(std::nullopt);
  box->value = "";
  box->caret = 0;
  keyboard->broken = true;
  EXPECT_TRUE(outcome_is<CouldNotType>(type_into_focused("Fixture", "hello", {}, true, false, false)));
  EXPECT_FALSE(typed_draft());
}

TEST_F(Acting, HiddenTextBoxTypesUnverified) {
  box->hides_text = true;
  auto r = type_into_focused("Fixture", "quiet words here", {}, true, false, false);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->verified);
  EXPECT_TRUE(typed_draft()->hidden);
  EXPECT_NE(box_label(*r, 3).find("That box does not share its text"), std::string::npos);
}

TEST_F(Acting, MentionsAreTaggedOrErased) {
  // The app's @-list: a row appears above the box while "@anna" is typed;
  // Tab turns the token into the tag.
  ax::MemRef row;
  on_pause = [&] {
    if (!row && value_of(box).ends_with("@Anna")) {
      row = window->add(ax::titled("AXRow", "Anna Kim"));
      row->frame = ax::Frame{20, 450, 300, 24};
    }
  };
  box->on_tab = [&](ax::MemNode& n) {
    std::string v = n.value.value_or("");
    if (v.ends_with("@Anna")) n.value = v.substr(0, v.size() - 5) + "Anna Kim", n.caret = text::char_count(*n.value);
  };
  vlog::Capture log;
  setenv("VELLORY_LOG_CONTENT", "1", 1);  // the log says who was tagged by name
  auto r = type_into_focused("Fixture", "Thanks @anna and @zed for the notes", {"Anna Kim", "Zed"}, true, false, false);
  unsetenv("VELLORY_LOG_CONTENT");
  ASSERT_TRUE(r) << typing_outcome_text(r.error());
  EXPECT_EQ(value_of(box), "Thanks Anna Kim and for the notes");
  EXPECT_EQ(r->mentions, (std::vector<std::pair<std::string, bool>>{{"Anna Kim", true}, {"Zed", false}}));
  EXPECT_NE(log.text().find("[look] tagged Anna Kim"), std::string::npos);
  EXPECT_NE(log.text().find("[look] could not tag Zed; left out"), std::string::npos);
  EXPECT_NE(box_label(*r, 6).find(" Tagged: Anna Kim. Could not tag Zed, so left them out of the message."),
            std::string::npos);
}

TEST_F(Acting, SendsOnlyTheDraftItTyped) {
  std::vector<std::string> sent;
  box->on_return = [&](ax::MemNode& n) {
    sent.push_back(n.value.value_or(""));
    n.value = "";
    n.caret = 0;
  };
  EXPECT_EQ(sending(send_draft(false)), "not sent: There is no draft of yours to send: type it first.");
  ASSERT_TRUE(type_into_focused("Fixture", "See you at the standup tomorrow", {}, true, false, false));
  EXPECT_EQ(sending(send_draft(false)), "sent: Sent in Fixture.");
  EXPECT_EQ(sent, (std::vector<std::string>{"See you at the standup tomorrow"}));
  EXPECT_FALSE(typed_draft());

  // One word changed by the user: refused, no Return pressed.
  ASSERT_TRUE(type_into_focused("Fixture", "Let us meet on Monday morning", {}, true, false, false));
  box->value = "Let us meet on Tuesday morning";
  keyboard->log.clear();
  vlog::Capture log;
  EXPECT_EQ(sending(send_draft(false)),
            "not sent: The draft in the box has changed since I typed it, so I didn't send. If they still want it sent as it is "
            "now, call send_typed again with as_is: true.");
  EXPECT_TRUE(keyboard->log.empty());
  EXPECT_NE(log.text().find("same for the first 15"), std::string::npos);
  EXPECT_EQ(sending(send_draft(true)), "sent: Sent in Fixture.");
  EXPECT_EQ(sent.back(), "Let us meet on Tuesday morning");
}

TEST_F(Acting, ABoxThatKeepsItsTextAfterReturn) {
  ASSERT_TRUE(type_into_focused("Fixture", "Draft for the release notes", {}, true, false, false));
  EXPECT_EQ(sending(send_draft(false)),
            "not sent: I pressed Return but the draft is still in Fixture's box; it may need Send pressed there.");
  // The draft is spent either way.
  EXPECT_EQ(sending(send_draft(false)), "not sent: There is no draft of yours to send: type it first.");
}

TEST_F(Acting, ClearTakesOutExactlyTheDraftAfterAnEmoji) {
  for (bool own_delete : {true, false}) {
    SCOPED_TRACE(own_delete ? "delete on offsets" : "one Backspace per character");
    box->value = "Hi \U0001F44B\U0001F3FD ";
    box->caret = static_cast<int64_t>(text::char_count(*box->value));
    box->edit_iface = own_delete;
    ASSERT_TRUE(type_into_focused("Fixture", "Done \U0001F44D\U0001F3FD", {}, true, true, false));
    box->value = *box->value + "  ";  // the user added two spaces
    box->caret = static_cast<int64_t>(text::char_count(*box->value));
    EXPECT_EQ(clear_draft().value_or(""), "Cleared your draft from Fixture's box.");
    EXPECT_EQ(value_of(box), "Hi \U0001F44B\U0001F3FD ");
    EXPECT_FALSE(typed_draft());
  }
}

TEST_F(Acting, ClearRefusesWhenItCannotBeSure) {
  box->value = "Earlier words ";
  box->caret = 14;
  ASSERT_TRUE(type_into_focused("Fixture", "my draft here", {}, true, true, false));
  box->caret = 3;  // the cursor moved into the earlier text
  EXPECT_EQ(clear_draft().error(),
            "The cursor in that box is not right after my draft, so I left it alone. If they said to empty the box, "
            "call type_into_field with replace true and no text.");
  EXPECT_EQ(value_of(box), "Earlier words my draft here");
  // A box that holds exactly the draft is emptied whole.
  box->value = "my draft here";
  box->caret = 13;
  EXPECT_EQ(clear_draft().value_or(""), "Cleared your draft from Fixture's box.");
  EXPECT_EQ(value_of(box), "");
}

TEST_F(Acting, BringingAWindowForward) {
  const int kMail = kPid + 1, kMoney = kPid + 2, kTiny = kPid + 3, kNotes = kPid + 4;
  windows->list = {x11::StackedWindow{1, kPid, "Chat", 0, 0, 900, 700, true},
                   x11::StackedWindow{2, kMail, "Inbox", 0, 0, 800, 600, true},
                   x11::StackedWindow{3, kMoney, "My bank", 0, 0, 800, 600, true},
                   x11::StackedWindow{4, kTiny, "small", 0, 0, 150, 100, false},
                   x11::StackedWindow{5, kNotes, "icon", 0, 0, 300, 200, false}};
  for (auto [pid, name] : {std::pair{kMail, "Mail"}, {kMoney, "Money"}, {kTiny, "Tiny"}, {kNotes, "Notes"}}) {
    ax::MemoryTree::App a;
    a.info = ax::AppInfo{pid, name, std::nullopt, std::nullopt};
    tree->add_app(a);
  }
  // The back window comes forward, even when the first request is ignored.
  windows->stubborn[2] = 1;
  auto w = bring_to_front(std::string("mail"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->title, "Inbox");
  EXPECT_EQ(windows->activated, (std::vector<unsigned long>{2, 2}));
  EXPECT_TRUE(is_frontmost(kMail));
  // Refused without being touched.
  auto bank = bring_to_front(std::string("money"));
  ASSERT_FALSE(bank);
  ASSERT_TRUE(std::holds_alternative<Refused>(bank.error()));
  EXPECT_NE(typing_outcome_text(bank.error()).find("Nimbo never reads."), std::string::npos);
  EXPECT_EQ(windows->activated.size(), 2u);
  // Iconified windows count only from 200 by 120.
  EXPECT_TRUE(std::holds_alternative<NoWindow>(bring_to_front(std::string("tiny")).error()));
  EXPECT_TRUE(bring_to_front(std::string("notes")));
  // A window that never comes forward.
  windows->stubborn[1] = 5;
  windows->active = kMail;
  auto stuck = bring_to_front(std::string("fixture"));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(typing_outcome_reply(stuck.error(), "Fixture"), "I couldn't bring Fixture to the front, so I didn't type it.");
}

TEST_F(Acting, ListingBoxesWithLabels) {
  auto label = window->add(ax::titled("AXStaticText", "Subject line"));
  auto subject = window->add(text_box(""));
  subject->frame = ax::Frame{10, 100, 600, 30};
  subject->label = label;
  subject->placeholder = "Write a subject";
  auto search = window->add(text_box("Search"));
  search->subrole = "AXSearchField";
  auto hidden = window->add(text_box("No size"));
  hidden->frame.reset();
  auto pw = window->add(ax::node("AXSecureTextField"));
  pw->frame = ax::Frame{0, 0, 100, 20};
  auto boxes = list_boxes(kPid);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].first.labels, (std::vector<std::string>{"Message"}));
  EXPECT_EQ(boxes[1].first.labels, (std::vector<std::string>{"Write a subject", "Subject line"}));
  EXPECT_EQ(display_name(boxes[2].first), "Search");
  // Putting the cursor into a box that holds text puts it at the end.
  subject->value = "Q3 plan";
  boxes = list_boxes(kPid);
  EXPECT_FALSE(focus_box(boxes, 1, true));
  EXPECT_EQ(subject->caret, 7);
  ASSERT_TRUE(focus_box(boxes, 1, false));
  EXPECT_TRUE(std::holds_alternative<NamedBoxHasText>(*focus_box(boxes, 1, false)));
}

TEST(Paste, MarkdownCases) {
  struct Case {
    std::string md, html, plain;
  };
  Case cases[] = {
      {"## Plan", "<h2>Plan</h2>", "Plan"},
      {"####### x", "<p>####### x</p>", "####### x"},
      {"#tag", "<p>#tag</p>", "#tag"},
      {"###", "<p>###</p>", "###"},
      {"- a\n1. b", "<ul><li>a</li></ul><ol><li>b</li></ol>", "\u2022 a\n- b"},
      {"- a\n\n- b", "<ul><li>a</li></ul><ul><li>b</li></ul>", "\u2022 a\n\n\u2022 b"},
      {"12. twelve", "<ol><li>twelve</li></ol>", "- twelve"},
      {"1234. no", "<p>1234. no</p>", "1234. no"},
      {"**a** and **b", "<p><strong>a</strong> and **b</p>", "a and b"},
      {"x < y & z", "<p>x &lt; y &amp; z</p>", "x < y & z"},
      {"\n\none\n\n\n\ntwo\n\n", "<p>one</p><p>two</p>", "one\n\ntwo"},
  };
  for (const auto& c : cases) {
    auto [html, plain] = paste::markdown_to_html(c.md);
    EXPECT_EQ(html, "<meta charset=\"utf-8\">" + c.html) << c.md;
    EXPECT_EQ(plain, c.plain) << c.md;
  }
  EXPECT_NEAR(paste::word_coverage("Hello, hello world", "hello"), 1.0 / 3, 1e-9);
  EXPECT_DOUBLE_EQ(paste::word_coverage("hello", "Hello, hello world"), 1.0);
}

TEST_F(Acting, RichPastePutsPlainBesideHtmlAndGivesTheClipboardBack) {
  board->now = clip::Snapshot{{{"UTF8_STRING", "the user's own"}}, true};
  // Ctrl+V in an entry pastes the plain text.
  auto r = type_into_focused("Fixture", "## Plan\n- ship it", {}, true, false, true);
  ASSERT_TRUE(r) << typing_outcome_text(r.error());
  ASSERT_EQ(board->offers.size(), 2u);
  const auto& offered = board->offers[0];
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[0], (std::pair<std::string, std::string>{"text/html", "<meta charset=\"utf-8\"><h2>Plan</h2><ul><li>ship it</li></ul>"}));
  EXPECT_EQ(offered[1].first, "UTF8_STRING");
  EXPECT_EQ(offered[1].second, "Plan\n\u2022 ship it");
  EXPECT_EQ(board->plain(), "the user's own");
  EXPECT_EQ(typed_draft()->text, "Plan\n\u2022 ship it");
}

TEST_F(Acting, RichPasteThatCannotSendCtrlVFailsAndInsertsNothing) {
  board->now = clip::Snapshot{{{"UTF8_STRING", "the user's own"}}, true};
  keyboard->broken = true;
  auto r = type_into_focused("Fixture", "## Plan\n- ship it", {}, true, false, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<screen_look::CouldNotType>(r.error())) << typing_outcome_text(r.error());
  EXPECT_EQ(box->value.value_or(""), "") << "nothing is put in another way";
  EXPECT_EQ(board->plain(), "the user's own");
}

}  // namespace
