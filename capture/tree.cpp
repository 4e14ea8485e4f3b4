#include "capture/tree.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "capture/chat_messages.h"
#include "capture/text.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/app_names.h"
#include "core/text.h"
#include "relay/recognisers.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace capture {

namespace {

using std::optional;
using std::string;
using std::string_view;

bool starts_with(string_view s, string_view p) { return s.substr(0, p.size()) == p; }
bool contains(string_view s, string_view p) { return s.find(p) != string_view::npos; }

bool blank(string_view s) { return text::trim(s).empty(); }

template <size_t N>
bool in(string_view s, const std::array<string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

constexpr std::array<string_view, 32> kSkippedRoles = {
    "AXMenu",           "AXMenuBar",        "AXMenuBarItem",       "AXMenuItem",         "AXMenuButton",
    "AXTabGroup",       "AXImage",          "AXToolbar",           "AXCheckBox",         "AXRadioButton",
    "AXRadioGroup",     "AXSplitter",       "AXDockItem",          "AXGrowArea",         "AXComboBox",
    "AXPopUpButton",    "AXSlider",         "AXHandle",            "AXSwitch",           "AXToggle",
    "AXHelpTag",        "AXScrollBar",      "AXColorWell",         "AXIncrementor",      "AXRuler",
    "AXRulerMarker",    "AXBusyIndicator",  "AXValueIndicator",    "AXLevelIndicator",   "AXProgressIndicator",
    "AXDisclosureTriangle", "AXRelevanceIndicator"};
constexpr std::array<string_view, 15> kContainerRoles = {
    "AXGroup",      "AXButton", "AXSheet",   "AXList",        "AXTable",  "AXScrollArea", "AXSplitGroup", "AXLayoutArea",
    "AXOutline",    "AXBrowser", "AXGrid",   "AXApplication", "AXWindow", "AXPopover",    "AXDrawer"};
constexpr std::array<string_view, 5> kLandmarks = {"AXLandmarkContentInfo", "AXLandmarkComplementary",
                                                   "AXLandmarkBanner", "AXLandmarkSearch", "AXLandmarkNavigation"};
constexpr std::array<string_view, 10> kClassRoles = {"AXGroup", "AXArticle", "AXHeading", "AXListItem", "AXListMarker",
                                                     "AXRow",   "AXCell",    "AXList",    "AXLink",     "AXButton"};
constexpr std::array<string_view, 12> kDecorations = {"timestamp",    "repliedTextContent", "hiddenVisually",
                                                      "embedFooter",  "chiplet",            "botTag",
                                                      "botText",      "roleIcon",           "avatar",
                                                      "reactions",    "embedProvider",      "embedTitleLink"};
constexpr std::array<string_view, 8> kListClasses = {"p-view_contents--sidebar", "chatlist-container", "sidebar-left",
                                                     "folders-container",        "left-column",        "chat-list",
                                                     "chatlist",                 "dialogs"};
constexpr std::array<string_view, 6> kListDescriptions = {"chats",             "chat list",        "list of chats",
                                                          "conversations",     "chat-list-filters", "conversation list"};
constexpr std::array<string_view, 6> kInThreadClasses = {"messages-container", "bubbles-inner", "chat-messages",
                                                         "scrollerinner",      "message-list",  "bubbles"};
constexpr std::array<string_view, 4> kHeaderClasses = {"chat-info", "chat-title", "chat-header", "topbar-title"};
constexpr std::array<string_view, 7> kStatusWords = {"new", "sent", "draft", "important", "attachment", "unread", "starred"};
constexpr std::array<string_view, 5> kRoleWords = {"bot", "channel", "creator", "admin", "owner"};
// Roles whose text stands on lines of its own: the texts of two of them
// are kept apart by a line break, other neighbours by a space.
constexpr std::array<string_view, 19> kBlockRoles = {
    "AXWindow",       "AXWebArea",        "AXGroup",     "AXParagraph",     "AXHeading",
    "AXListItem",     "AXList",           "AXRow",       "AXTable",         "AXOutline",
    "AXArticle",      "AXTextArea",       "AXScrollArea", "AXSplitGroup",   "AXDocumentFrame",
    "AXDocumentText", "AXDocumentSpreadsheet", "AXDocumentPresentation", "AXTerminal"};

enum class RoleClass { Skipped, Container, Text };

RoleClass classify(const optional<string>& role) {
  if (!role) return RoleClass::Text;
  if (in(*role, kSkippedRoles)) return RoleClass::Skipped;
  if (in(*role, kContainerRoles)) return RoleClass::Container;
  return RoleClass::Text;
}

struct Entry {
  optional<string> sender;
  optional<string> direction;
  bool sender_pending = false;
  bool in_thread = false;
  bool in_link = false;
  ax::Element element;
  int depth = 0;
  bool in_web = false;
  uint64_t row = 0;
  // The element it is a child of (its step number; 0 for the first).
  uint64_t parent = 0;
  // The name of the native list item it is inside.
  std::shared_ptr<const string> item_name;
  // The text an ancestor gave from its own content. Toolkits that expose a
  // paragraph's text on the paragraph also repeat it in a static child;
  // a text already inside this one is not added again.
  std::shared_ptr<const string> outer_text;
  // The element whose own text this one is a piece of (0: none), and the
  // nearest element of a block role at or above it.
  uint64_t flow = 0;
  uint64_t block = 0;
  // Its parent is a split pane (where an office suite docks its sidebar).
  bool under_split = false;
  // It is inside the window's content (see kContentRoles).
  bool in_content = false;
  // The nearest pane of a native split view it is in (its step number; 0
  // for none).
  uint64_t pane = 0;
  // The nearest native list, outline or table it is in (0 for none).
  uint64_t list = 0;
  // The panel docked inside the window it is in (a window within the
  // window: its step number; 0 for none).
  uint64_t dock = 0;
};

// A pane of a native split view: the split view's step and the pane the
// split view is itself in.
struct Pane {
  uint64_t split = 0;
  uint64_t outer = 0;
};

// What holds a native window's content: its text, a document, the lists and
// tables of what it shows, a terminal, a canvas the app draws its document
// on. A label outside all of them is the app's own (a status line, a
// warning that it runs as root, an empty pane's "No symbols found").
constexpr std::array<string_view, 10> kContentRoles = {
    "AXTextArea", "AXList", "AXOutline", "AXTable", "AXTerminal", "AXDrawingArea", "AXDocumentFrame",
    "AXDocumentText", "AXDocumentSpreadsheet", "AXDocumentPresentation"};

// An app's own notices inside its window (an office suite's first-start
// bar, a "document changed on disk" bar): what the app says, not what the
// user wrote or read.
constexpr std::array<string_view, 3> kNoticeRoles = {"AXInfoBar", "AXNotification", "AXAlert"};
// The controls a form asks its answers with, beside its entries.
constexpr std::array<string_view, 8> kFormControls = {"AXCheckBox", "AXRadioButton", "AXSwitch",      "AXComboBox",
                                                      "AXPopUpButton", "AXSlider",    "AXIncrementor", "AXColorWell"};
// Where a user writes or reads at length: a form beside one of them is
// part of what is written (a mail's recipients), a form without one is not.
constexpr std::array<string_view, 7> kWritingRoles = {"AXTextArea", "AXTerminal", "AXDocumentFrame", "AXDocumentText",
                                                      "AXDocumentSpreadsheet", "AXDocumentPresentation", "AXWebArea"};
// A lone label no longer than this, among a window's buttons and nothing
// else, is a display (a calculator's "0"), not text.
constexpr size_t kDisplayChars = 40;
constexpr size_t kDisplayButtons = 3;
// A line no longer than this in a text box the user cannot edit, alone
// among buttons, is the app's own (an office suite's notice bar over the
// sheet, a calculator's display drawn as a text view).
constexpr size_t kNoticeChars = 160;

// The decks of an office suite's sidebar, docked in a split pane beside
// the document: their labels and fields ("Master Slide:", "Background:",
// "Format:") are the app's controls, not the document's text.
constexpr std::array<string_view, 13> kSidebarDecks = {
    "Properties", "Styles",       "Gallery", "Navigator",      "Shapes",           "Slide Transition", "Animation",
    "Master Slides", "Page",      "Functions", "Design",       "Manage Changes",   "Style Inspector"};

// A sidebar deck: a named pane docked in a split pane. Nothing below one is
// read or asked for: an office suite builds its panels anew whenever the
// user starts or ends typing into a cell, and every part of them the app
// was once asked for is built and announced again each time.
bool sidebar_deck(string_view parent_role, string_view role, string_view title) {
  return parent_role == "AXSplitGroup" && role == "AXGroup" && in(text::trim(title), kSidebarDecks);
}

// A presentation's empty placeholder shapes ("Click to add Title"): the
// app's prompt, gone once the user types.
bool is_placeholder_prompt(string_view t) {
  const string s = text::trim(t);
  return s.starts_with("Click to add ") && text::split_white(s).size() <= 5;
}

// Where a fragment's text sits: the text it is a piece of and its block.
struct Place {
  uint64_t flow = 0;
  uint64_t block = 0;
  bool web = false;
  uint64_t parent = 0;
};

struct Walk {
  ax::Accessibility& ax;
  std::vector<std::pair<AnnotatedFragment, bool>> frags;
  // Docked panels: the fragments read in each, those of them that can be
  // typed into, and whether content shows outside every panel.
  std::map<uint64_t, uint64_t> frag_docks;
  std::set<uint64_t> typed_docks;
  bool content_outside_docks = false;
  // A menu bar or a control (a button, a choice) shows outside web pages.
  bool controls_seen = false;
  uint64_t visits = 0;
  bool timed_out = false;
  bool stopped = false;
  bool web_seen = false;
  optional<string> thread;
  optional<bool> group;
  optional<string> page_url;
  optional<string> document_role;
  std::vector<string> self_names;
  double text_area = 0;
  bool secure_field = false;
  // The names of the entries outside web pages, each with its parent: a
  // text beside an entry that says its name is the entry's label.
  std::set<std::pair<uint64_t, string>> field_names;
  std::set<uint64_t> fields;
  // Of those, the single-line ones that hold a value.
  std::set<uint64_t> line_fields;
  // Labels outside the window's content, and whether it shows any.
  std::set<uint64_t> loose_labels;
  bool content_seen = false;
  // The names of native list items, by seq: a choice's label beside what
  // the window shows, but what it shows where it shows nothing else (a
  // file manager's files).
  std::vector<std::pair<uint64_t, string>> item_names;
  // The panes of native split views, the panes (and split views) that hold
  // a text area, and the pane of each fragment.
  std::map<uint64_t, Pane> panes;
  std::set<uint64_t> text_panes, text_splits;
  std::map<uint64_t, uint64_t> frag_panes;
  // Each pane's width, the panes that show content of any kind, and the
  // list each fragment lies in.
  std::map<uint64_t, double> pane_widths;
  std::set<uint64_t> content_panes;
  std::map<uint64_t, uint64_t> frag_lists;
  // Per fragment, by its seq.
  std::map<uint64_t, Place> places;
  // Outside web pages: the parent of every element (by seq), and the
  // one-line entries, form controls and writing surfaces seen, to tell a
  // form of settings from what the user writes.
  std::map<uint64_t, uint64_t> parents;
  std::vector<uint64_t> line_entries, form_controls, writing;
  // The text boxes outside web pages (a conversation's log and its input),
  // and the number of buttons there.
  std::set<uint64_t> text_boxes;
  size_t buttons = 0;
  // The buttons and toggles outside web pages, and the text areas there by
  // element, asked whether they take typing only when a rule needs it.
  std::vector<uint64_t> button_seqs;
  std::map<uint64_t, ax::Element> text_area_elements;
  // Chat state.
  std::map<uint64_t, string> row_senders;
  // Native message rows that show the time after the sender's name, and
  // the time each one shows.
  std::set<uint64_t> stamped_rows;
  std::map<uint64_t, string> row_stamps;
  // Message rows whose sender and time were read ahead of their text.
  std::set<uint64_t> read_ahead_rows;
  // The step of the button beside a chat's header that opens the open
  // conversation's details (0: none).
  uint64_t details_button = 0;
  std::set<uint64_t> table_rows;
  std::set<uint64_t> link_rows;
  // Rows that start with a field's label ("From:", "Subject:"): a header
  // drawn as a table, whose cells name no sender.
  std::set<uint64_t> label_rows;
  optional<string> last_sender;
  optional<string> fallback_sender;
  optional<string> fallback_direction;
  uint64_t header_row = 0;
  bool header_seen = false;
  uint64_t own_row = 0;
  bool own_seen = false;
  uint64_t grid_row = 0;
  bool grid_seen = false;
};

// Depth-first walk over at most `budget` elements; `visit` returns true to
// stop. The look-aside searches take the last child first; the own-name
// search goes in document order.
enum class Order { LastChildFirst, Document };

template <class F>
void walk_limited(ax::Accessibility& ax, const ax::Element& root, int budget, Order order, F&& visit) {
  std::vector<ax::Element> stack{root};
  int seen = 0;
  while (!stack.empty() && seen < budget) {
    ax::Element e = std::move(stack.back());
    stack.pop_back();
    ++seen;
    if (visit(e)) return;
    auto kids = ax.children(e);
    if (!kids) continue;
    if (order == Order::Document) std::reverse(kids->begin(), kids->end());
    for (auto& k : *kids) stack.push_back(std::move(k));
  }
}

string before(string_view s, string_view sep) {
  size_t p = s.find(sep);
  return text::trim(p == string_view::npos ? s : s.substr(0, p));
}

void look_aside_rules(Walk& w, const ax::Element& e, const optional<string>& role, const optional<string>& subrole) {
  if (!w.thread && subrole && *subrole == "AXLandmarkContentInfo") {
    walk_limited(w.ax, e, 300, Order::LastChildFirst, [&](const ax::Element& x) {
      auto d = w.ax.string_attr(x, "AXDescription");
      if (!d) return false;
      if (auto t = thread_from_prompt(clean_text(*d))) {
        w.thread = t->first;
        w.group = t->second;
        return true;
      }
      return false;
    });
  }
  if (w.self_names.empty() && role && *role == "AXToolbar") {
    walk_limited(w.ax, e, 300, Order::LastChildFirst, [&](const ax::Element& x) {
      auto d = w.ax.string_attr(x, "AXDescription");
      if (!d || !starts_with(*d, "User: ")) return false;
      string rest = text::trim(string_view(*d).substr(6));
      if (rest.empty()) return false;
      w.self_names.push_back(rest);
      return true;
    });
  }
  if (w.self_names.empty() && role && *role == "AXImage") {
    auto d = w.ax.string_attr(e, "AXDescription");
    constexpr string_view kPic = "Profile picture of ";
    if (d && starts_with(*d, kPic)) {
      string rest(string_view(*d).substr(kPic.size()));
      while (!rest.empty() && rest.back() == '.') rest.pop_back();
      rest = text::trim(rest);
      if (!rest.empty()) w.self_names.push_back(rest);
    }
  }
}

bool has_class_prefix(const std::vector<string>& classes, string_view p) {
  return std::any_of(classes.begin(), classes.end(), [&](const string& c) { return starts_with(c, p); });
}
bool has_class(const std::vector<string>& classes, string_view c0) {
  return std::any_of(classes.begin(), classes.end(), [&](const string& c) { return c == c0; });
}

void prefilter_trace(const std::vector<std::pair<AnnotatedFragment, bool>>& kept) {
  auto show = [](const optional<string>& v) { return v ? fmt::format("\"{}\"", vlog::content(*v)) : string("-"); };
  for (const auto& [f, web] : kept) {
    (void)web;
    debug_dump_line(fmt::format("[prefilter] sender={} direction={} thread={} in_thread={} text=\"{}\"", show(f.sender),
                                show(f.direction), show(f.thread), f.in_thread,
                                vlog::content(text::first_chars(f.text, 80))));
  }
}

// What goes between the texts of two neighbouring fragments that join:
// nothing inside one element's text (its runs and what it embeds are
// already spaced as the text has them), nor between the inline pieces of
// one block of a web page (a browser hands "on ", "Thursday" and ", see"
// over as pieces that keep the page's own spaces); otherwise the texts of
// separate elements are kept apart, by a line break where they sit in
// different blocks, else by a space, unless white space already parts them.
string join_gap(const Place& a, const Place& b, string_view left, string_view right) {
  if (a.flow != 0 && a.flow == b.flow) return "";
  if (a.web && b.web && a.block == b.block) return "";
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  const char l = left.empty() ? ' ' : left.back(), r = right.empty() ? ' ' : right.front();
  if (l == '\n' || r == '\n') return "";
  if (a.block != b.block) return "\n";
  return space(l) || space(r) ? "" : " ";
}

// A terminal's screen as text: its rows without trailing blanks, runs of
// blank rows as one, no blank rows at the end, and no bare prompt (a last
// row such as "ann@desk:~$" that holds nothing typed).
string terminal_screen(string_view screen) {
  std::vector<string> rows;
  size_t at = 0;
  while (at <= screen.size()) {
    size_t nl = screen.find('\n', at);
    string_view row = screen.substr(at, nl == string_view::npos ? string_view::npos : nl - at);
    while (!row.empty() && std::isspace(static_cast<unsigned char>(row.back()))) row.remove_suffix(1);
    if (!(row.empty() && (rows.empty() || rows.back().empty()))) rows.emplace_back(row);
    if (nl == string_view::npos) break;
    at = nl + 1;
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  if (!rows.empty()) {
    const string& last = rows.back();
    if ((last.back() == '$' || last.back() == '#') && last.find(' ') == string::npos) rows.pop_back();
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  string out;
  for (const auto& r : rows) out += (out.empty() ? "" : "\n") + r;
  return out;
}

// A chat client's message row that holds, beside the text, its sender's
// name over the time, the time's tooltip the full date (Gajim, GTK 3):
// the name and the time, read ahead, since the text comes first. Only a
// nameless row of one part is looked into, as a message row is.
std::optional<std::pair<string, string>> name_beside_time(ax::Accessibility& ax, const ax::Element& item) {
  auto part = ax.children(item);
  if (!part || part->size() != 1) return std::nullopt;
  auto sides = ax.children(part->front());
  if (!sides || sides->size() < 2 || sides->size() > 4) return std::nullopt;
  for (const auto& side : *sides) {
    auto b = ax.read_batch(side);
    if (!b || b->role != "AXGroup") continue;
    auto kids = ax.children(side);
    if (!kids || kids->size() < 2) continue;
    auto name = ax.read_batch((*kids)[0]), time = ax.read_batch((*kids)[1]);
    if (!name || !time || name->role != "AXStaticText" || time->role != "AXStaticText") continue;
    const string who = text::trim(clean_text(name->value.value_or("")));
    const string when = text::trim(time->value.value_or(""));
    if (who.empty() || text::char_count(who) > 80 || conversations::looks_like_time(who)) continue;
    if (!conversations::looks_like_time(when) || !conversations::looks_like_time(time->description.value_or("")))
      continue;
    return std::pair{who, when};
  }
  return std::nullopt;
}

}  // namespace

// ---- pure text tests ----

optional<string> direction_from_classes(const std::vector<string>& classes, const optional<string>& description) {
  constexpr std::array<string_view, 8> kOutContains = {"message-out", "outgoing", "msg-out", "own-message",
                                                       "self-message", "from-me", "is-mine", "mine"};
  constexpr std::array<string_view, 5> kInContains = {"message-in", "incoming", "msg-in", "from-them", "their-message"};
  for (const auto& raw : classes) {
    string c = ascii_lower(raw);
    bool out = c == "is-out" || c == "sent" || c == "bubble-out" || starts_with(c, "is-out-");
    for (auto k : kOutContains) out = out || contains(c, k);
    if (out) return "outgoing";
    bool inc = c == "is-in" || c == "bubble-in" || c == "received";
    for (auto k : kInContains) inc = inc || contains(c, k);
    if (inc) return "incoming";
  }
  if (description) {
    string d = text::to_lower(*description);
    if (starts_with(d, "you sent") || starts_with(d, "you:") || starts_with(d, "sent by you") || starts_with(d, "me:") ||
        starts_with(d, "you said") || contains(d, "your message"))
      return "outgoing";
    if (contains(d, "message from") || contains(d, "received from") || contains(d, " said:") || contains(d, " says:"))
      return "incoming";
  }
  return std::nullopt;
}

optional<string> teams_chat_title(string_view title) {
  constexpr string_view kHead = "Chat | ", kTail = " | Microsoft Teams";
  if (title.size() < kHead.size() + kTail.size() || !starts_with(title, kHead) || !title.ends_with(kTail))
    return std::nullopt;
  string name = text::trim(title.substr(kHead.size(), title.size() - kHead.size() - kTail.size()));
  if (name.empty()) return std::nullopt;
  return name;
}

bool member_count_line(string_view t) {
  string s = text::to_lower(text::trim(t));
  if (std::none_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  if (!contains(s, "member") && !contains(s, "subscriber") && !contains(s, "participant")) return false;
  size_t words = 0;
  bool in_word = false;
  for (char c : s) {
    bool ws = std::isspace(static_cast<unsigned char>(c));
    if (!ws && !in_word) ++words;
    in_word = !ws;
  }
  return words <= 3;
}

optional<std::pair<string, bool>> thread_from_prompt(string_view description) {
  string t = text::trim(description);
  string_view rest;
  if (t.size() < 18) {
    if (!starts_with(t, "Message to ")) return std::nullopt;
    rest = string_view(t).substr(11);
  } else {
    bool found = false;
    for (string_view p : {"Type a message to ", "type a message to ", "Message to ", "Type a message in "}) {
      if (starts_with(t, p)) {
        rest = string_view(t).substr(p.size());
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  bool group = false;
  if (starts_with(rest, "group ")) {
    rest.remove_prefix(6);
    group = true;
  } else if (starts_with(rest, "channel ")) {
    rest.remove_prefix(8);
    group = true;
  }
  string name = text::trim(rest);
  if (name.empty() || text::char_count(name) > 80) return std::nullopt;
  return std::pair{name, group};
}

bool looks_like_name(string_view t) {
  string n = text::trim(undouble(t));
  if (text::char_count(n) < 3) return false;
  if (member_count_line(n)) return false;
  if (n.size() == 3 && std::all_of(n.begin(), n.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return false;
  return !is_messaging_view(n);
}

bool is_x_dm_address(string_view a) {
  size_t p = a.find("://");
  if (p == string_view::npos) return false;
  a.remove_prefix(p + 3);
  while (starts_with(a, "www.")) a.remove_prefix(4);
  for (string_view host : {"x.com", "twitter.com"})
    if (starts_with(a, host)) {
      string_view rest = a.substr(host.size());
      if (starts_with(rest, "/i/chat/") || starts_with(rest, "/messages/")) return true;
    }
  return false;
}

optional<string> x_dm_sender(string_view title) {
  std::vector<string> words;
  size_t i = 0;
  while (i < title.size()) {
    while (i < title.size() && std::isspace(static_cast<unsigned char>(title[i]))) ++i;
    size_t j = i;
    while (j < title.size() && !std::isspace(static_cast<unsigned char>(title[j]))) ++j;
    if (j > i) words.emplace_back(title.substr(i, j - i));
    i = j;
  }
  if (!words.empty() && (text::ascii_iequal(words.back(), "am") || text::ascii_iequal(words.back(), "pm"))) words.pop_back();
  if (!words.empty()) {
    string w = words.back();
    while (!w.empty() && std::isalpha(static_cast<unsigned char>(w.back()))) w.pop_back();
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t colon = w.find(':');
    bool clock = colon != string::npos && (colon == 1 || colon == 2) && w.size() == colon + 3 &&
                 std::all_of(w.begin(), w.begin() + static_cast<long>(colon), digit) && digit(w[colon + 1]) &&
                 digit(w[colon + 2]);
    if (clock) words.pop_back();
  }
  string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  size_t n = text::char_count(out);
  if (n < 1 || n > 80) return std::nullopt;
  return out;
}

bool is_web_address(string_view address) {
  const string a = text::to_lower(text::trim(address));
  for (string_view scheme : {"http://", "https://"})
    if (a.starts_with(scheme) && a.size() > scheme.size() && a[scheme.size()] != '/') return true;
  return false;
}

// ---- windows and web areas ----

// What is hidden whole (a closed menu, a hidden panel) is not looked into,
// as the walk does not read it. What is only off screen is: while a window
// comes up, its page can sit below an element not yet drawn. Nor are the
// menus and toolbars: no page sits in one, the walk reads none, and an
// office suite's menu bar alone holds over a thousand items, each of which
// would be asked for its children on every read. Nor a sidebar deck, which
// the walk does not read either.
std::vector<ax::Element> find_web_areas(ax::Accessibility& ax, const ax::Element& window) {
  std::vector<ax::Element> out;
  // Each element with its parent's role.
  std::vector<std::pair<ax::Element, std::string>> queue{{window, ""}};
  size_t head = 0, taken = 0;
  while (head < queue.size() && taken < 3000 && out.size() < 4) {
    auto [e, parent_role] = queue[head++];
    ++taken;
    auto batch = ax.read_batch(e);
    if (batch && !batch->visible && head > 1) continue;
    auto role = batch ? batch->role : ax.string_attr(e, "AXRole");
    if (role && *role == "AXWebArea") {
      out.push_back(e);
      continue;
    }
    if (role && (*role == "AXMenuBar" || *role == "AXMenu" || *role == "AXMenuBarItem" || *role == "AXMenuItem" ||
                 *role == "AXToolbar"))
      continue;
    if (role && batch && batch->title && sidebar_deck(parent_role, *role, *batch->title)) continue;
    if (auto kids = ax.children(e))
      for (auto& k : *kids) queue.emplace_back(std::move(k), role.value_or(""));
  }
  return out;
}

std::vector<ax::Element> app_windows(ax::Accessibility& ax, const ax::Element& app) {
  auto is_window = [&](const ax::Element& e) {
    auto r = ax.string_attr(e, "AXRole");
    return r && *r == "AXWindow";
  };
  std::vector<ax::Element> out;
  auto wins = ax.windows(app);
  if (wins) {
    for (auto& w : *wins)
      if (is_window(w)) out.push_back(w);
    if (!out.empty()) return out;
    if (!wins->empty())
      vlog::info("capture", "{} AXWindows entry/entries were not windows -- ignoring (see app_windows)", wins->size());
  } else {
    vlog::info("capture", "AXWindows read failed: {}", wins.error());
  }
  if (auto kids = ax.children(app)) {
    for (auto& w : *kids)
      if (is_window(w)) out.push_back(w);
    if (!out.empty()) return out;
  }
  auto main = ax.main_window(app);
  if (!main) main = ax.focused_window(app);
  if (main && is_window(*main)) out.push_back(*main);
  return out;
}

// ---- the walk ----

WindowRead read_window_tree(ax::Accessibility& ax, const ax::Element& window, Senderless senderless,
                            const ax::ReadStop& stop) {
  const auto& clock = vclock::get();
  const int64_t start = clock.mono_ns();
  Walk w{ax};
  if (auto title = ax.string_attr(window, "AXTitle"))
    if (auto t = teams_chat_title(*title)) w.thread = *t;

  // Read ahead what the search for web areas and the walk take: at most
  // 3000 elements outside web areas for the search (as many as the walk
  // visits when there is no web area) and the walk's limit in each area.
  // Its time comes out of the read's limit.
  ax.prefetch(window, std::max<uint64_t>(3000, kMaxNodes), kMaxNodes,
              std::max<int64_t>(0, kMaxPrefetchNs - (clock.mono_ns() - start)), true, stop, sidebar_deck);
  if (stop && stop()) {
    WindowRead out;
    out.stopped = true;
    return out;
  }
  auto areas = find_web_areas(ax, window);
  if (std::getenv("NIMBO_DEBUG_WEBAREAS")) {
    std::cerr << fmt::format("[debug] find_web_areas found {} area(s)\n", areas.size());
    for (size_t i = 0; i < areas.size(); ++i) {
      auto kids = ax.children(areas[i]);
      std::cerr << fmt::format("[debug]   area[{}]: immediate children = {}\n", i,
                               kids ? kids->size() : std::numeric_limits<size_t>::max());
    }
  }
  std::vector<Entry> stack;
  if (!areas.empty()) {
    for (auto it = areas.rbegin(); it != areas.rend(); ++it) stack.push_back(Entry{.element = *it});
    w.web_seen = true;
  } else {
    stack.push_back(Entry{.element = window});
  }

  while (!stack.empty()) {
    Entry en = std::move(stack.back());
    stack.pop_back();
    if (w.visits >= kMaxNodes) break;
    if (stop && stop()) {
      w.stopped = true;
      break;
    }
    // Measured from the read's start; the first elements are always read,
    // so a slow read-ahead does not leave an empty reading.
    if (w.visits > 0 && w.visits % 64 == 0 && clock.mono_ns() - start > kMaxWalkNs) {
      w.timed_out = true;
      break;
    }
    const uint64_t seq = ++w.visits;
    if (seq % 100 == 0) sched_yield();

    bool visit_children = true;
    optional<string> role, subrole;
    auto batch = ax.read_batch(en.element);
    std::shared_ptr<const string> outer = en.outer_text;
    auto push_children = [&]() {
      if (!visit_children || en.depth > kMaxChildDepth) return;
      if (role && *role == "AXApplication" && seq != 1) return;
      auto kids = ax.children(en.element);
      if (!kids) return;
      const bool web_area = role && *role == "AXWebArea";
      std::shared_ptr<const string> item_name = en.item_name;
      if (!en.in_web && role && *role == "AXListItem" && batch && batch->title && !blank(*batch->title))
        item_name = std::make_shared<const string>(text::trim(*batch->title));
      for (auto it = kids->rbegin(); it != kids->rend(); ++it) {
        Entry c = en;
        c.element = *it;
        c.depth = web_area ? 0 : en.depth + 1;
        c.in_web = en.in_web || web_area;
        c.parent = seq;
        c.item_name = item_name;
        c.outer_text = outer;
        c.flow = batch && batch->text_runs ? (en.flow != 0 ? en.flow : seq) : 0;
        c.under_split = role && *role == "AXSplitGroup";
        c.in_content = en.in_content || (role && in(*role, kContentRoles));
        if (!en.in_web && role && (*role == "AXList" || *role == "AXOutline" || *role == "AXTable")) c.list = seq;
        if (!en.in_web && role && *role == "AXWindow" && seq != 1) c.dock = seq;
        stack.push_back(std::move(c));
      }
    };
    if (!batch) {
      push_children();
      continue;
    }
    role = batch->role;
    subrole = batch->subrole;
    if (!en.in_web) w.parents[seq] = en.parent;
    if (role && *role == "AXSecureTextField") w.secure_field = true;
    if (subrole && *subrole == "AXSecureTextField") w.secure_field = true;
    // What does not show (a closed menu or popover, a hidden panel) is not
    // read, nor anything inside it. A web page is read whole: its engine
    // marks what is scrolled out of view as not showing too.
    if (!batch->shown && !en.in_web && en.depth > 0) continue;
    if (!en.in_web && en.under_split && role && batch->title && sidebar_deck("AXSplitGroup", *role, *batch->title))
      continue;
    if (role && in(*role, kBlockRoles)) en.block = seq;
    if (!en.in_web && role && in(*role, kContentRoles)) {
      w.content_seen = true;
      if (en.dock == 0) w.content_outside_docks = true;
    }
    if (!en.in_web && role && !w.document_role &&
        (*role == "AXDocumentSpreadsheet" || *role == "AXDocumentPresentation" || *role == "AXDocumentText"))
      w.document_role = *role;
    if (!en.in_web && en.under_split) {
      w.panes[seq] = Pane{en.parent, en.pane};
      en.pane = seq;
      if (batch->size) w.pane_widths[seq] = batch->size->first;
    }
    // A view the app draws itself (a picture viewer's grid of pictures,
    // with no role the bus knows) shows what the user looks at too: a list
    // beside it is what the user picks it from.
    if (!en.in_web && role && (in(*role, kContentRoles) || *role == "AXUnknown"))
      for (uint64_t p = en.pane; p != 0 && w.content_panes.insert(p).second;) p = w.panes[p].outer;
    if (!en.in_web && role && *role == "AXTextArea")
      for (uint64_t p = en.pane; p != 0 && w.text_panes.insert(p).second; p = w.panes[p].outer)
        w.text_splits.insert(w.panes[p].split);

    if (!en.in_web && role) {
      if (*role == "AXTextField" || *role == "AXSecureTextField") w.line_entries.push_back(seq);
      if (in(*role, kFormControls)) w.form_controls.push_back(seq);
      if (in(*role, kWritingRoles)) w.writing.push_back(seq);
      if (*role == "AXTextArea" || *role == "AXTextField") w.text_boxes.insert(seq);
      if (*role == "AXTextArea") w.text_area_elements[seq] = en.element;
      if (*role == "AXButton") ++w.buttons;
      if (*role == "AXMenuBar" || *role == "AXButton" || *role == "AXToggle" || in(*role, kFormControls))
        w.controls_seen = true;
      if (*role == "AXButton" || *role == "AXToggle") w.button_seqs.push_back(seq);
      // Nothing of an app's notice is read, nor what it holds.
      if (in(*role, kNoticeRoles) && en.depth > 0) continue;
    }
    const RoleClass rc = classify(role);
    if ((subrole && in(*subrole, kLandmarks)) || rc == RoleClass::Skipped) {
      if (en.in_web) look_aside_rules(w, en.element, role, subrole);
      continue;
    }
    const string r = role.value_or("");
    optional<string> desc;
    if (batch->description) {
      string d = clean_text(*batch->description);
      if (!d.empty()) desc = std::move(d);
    }
    std::vector<string> classes;
    if (en.in_web && in(r, kClassRoles)) classes = ax.dom_classes(en.element);

    // ---- chat rules before the text choice ----
    bool end_step = false;  // ends the element's step without text
    if (en.in_web && r == "AXGroup" && subrole == "AXApplicationGroup" && desc) {
      size_t looked = 0;
      for (auto it = w.frags.rbegin(); it != w.frags.rend() && looked < 8; ++it, ++looked) {
        auto& f = it->first;
        if (!f.sender || f.stamp_label) continue;
        auto p = conversations::parse_by_line(f.text);
        if (p && starts_with(*desc, p->text) && contains(*desc, *p->sender)) {
          f.stamp_label = desc;
          break;
        }
      }
    }
    if (auto d = direction_from_classes(classes, desc)) en.direction = d;
    // A GTK 4 chat client whose widgets bear no names but their class
    // names (Dino): its conversation view holds the messages, and a
    // message that starts a run of one sender's shows the sender's
    // picture, then name and time, then the text.
    if (!en.in_web && r == "AXGroup" && batch->title == "DinoUiConversationSummaryConversationView")
      en.in_thread = true;
    if (!en.in_web && r == "AXButton" && desc == "Conversation details" && !w.details_button) w.details_button = seq;
    if (!en.in_web && r == "AXListItem" && blank(batch->title.value_or("")) && blank(batch->value.value_or("")))
      if (auto by = name_beside_time(ax, en.element)) {
        en.row = seq;
        en.in_thread = true;
        w.row_senders[seq] = by->first;
        w.row_stamps[seq] = by->second;
        w.read_ahead_rows.insert(seq);
      }
    if (!en.in_web && en.in_thread && r == "AXGroup" && !batch->title)
      if (auto kids = ax.children(en.element); kids && kids->size() >= 3) {
        auto first = ax.read_batch(kids->front());
        if (first && first->title == "DinoUiAvatarImage") {
          en.row = seq;
          en.sender_pending = true;
          w.stamped_rows.insert(seq);
        }
      }
    if (desc && !(!w.table_rows.empty() && w.table_rows.contains(en.row))) {
      if (auto name = conversations::split_sender(*desc)) {
        en.sender = *name;
        const bool self = storage::is_self_label(*name);
        if (self) en.direction = "outgoing";
        if (subrole == "AXEmptyGroup") {
          w.fallback_sender = *name;
          w.fallback_direction = self ? "outgoing" : "incoming";
        }
      }
    }
    if (desc && starts_with(*desc, "Open chat details for ")) {
      string name = text::trim(string_view(*desc).substr(22));
      size_t n = text::char_count(name);
      if (n >= 1 && n <= 80) {
        w.fallback_sender = name;
        w.fallback_direction = "incoming";
      }
    }
    if (en.in_web && subrole == "AXDocumentArticle" && w.page_url && is_x_dm_address(*w.page_url)) {
      if (auto name = x_dm_sender(batch->title.value_or(""))) {
        en.sender = *name;
        en.direction = storage::is_self_label(*name) ? "outgoing" : "incoming";
        w.fallback_sender.reset();
        w.fallback_direction.reset();
      }
    }
    if (en.in_web)
      for (auto d : kDecorations)
        if (has_class_prefix(classes, d)) end_step = true;
    if (end_step) continue;
    if (en.in_web && r == "AXRow") {
      en.row = seq;
      w.table_rows.insert(seq);
    }
    if (r == "AXLink") {
      en.in_link = true;
      if (w.table_rows.contains(en.row)) {
        w.link_rows.insert(en.row);
        if (desc && !blank(*desc)) visit_children = false;
      }
    }
    if (en.in_web) {
      for (const auto& c : classes) {
        if (starts_with(c, "message__") || starts_with(c, "messageListItem")) en.row = seq;
        if (c == "bubbles-group") en.row = seq;
        if (c == "is-group-first") en.sender_pending = true;
        if (c == "c-virtual_list__item") {
          auto title = batch->title.value_or("");
          if (auto p = conversations::parse_colon_line(title, vclock::get().now_ms())) {
            AnnotatedFragment f;
            f.text = title;
            f.sender = p->sender;
            f.label = title;
            f.seq = seq;
            f.in_thread = true;
            w.frags.emplace_back(std::move(f), en.in_web);
            end_step = true;
            break;
          }
        }
        if (starts_with(c, "username") || starts_with(c, "embedAuthorName")) {
          optional<string> src;
          if (batch->title && !blank(*batch->title)) src = batch->title;
          else if (batch->value && !blank(*batch->value)) src = batch->value;
          else if (desc) src = desc;
          if (src) {
            string name = before(*src, " (@");
            w.row_senders[en.row] = name;
            w.last_sender = name;
            end_step = true;
            break;
          }
          en.sender_pending = true;
        }
      }
      if (end_step) continue;
    }
    if (desc) {
      optional<string_view> rest;
      if (starts_with(*desc, "Messages in chat with ")) rest = string_view(*desc).substr(22);
      else if (starts_with(*desc, "Messages in ")) rest = string_view(*desc).substr(12);
      if (rest) {
        en.in_thread = true;
        if (!w.thread && !blank(*rest)) {
          string n = undouble(*rest);
          if (!is_messaging_view(n)) w.thread = n;
        }
      }
      if (*desc == "User status and settings") {
        en.row = seq;
        w.own_row = seq;
        w.own_seen = true;
      }
    }
    {
      bool is_list = false;
      for (auto c : kListClasses) is_list = is_list || has_class(classes, c);
      if (desc && in(text::to_lower(*desc), kListDescriptions)) is_list = true;
      if (is_list) {
        if (en.in_web && w.self_names.empty()) {
          optional<string> prev;
          walk_limited(ax, en.element, 800, Order::Document, [&](const ax::Element& x) {
            auto v = ax.string_attr(x, "AXValue");
            if (!v) return false;
            string t = text::trim(clean_text(*v));
            if (t.empty()) return false;
            if (t == "(You)") {
              if (prev) {
                size_t n = text::char_count(*prev);
                if (n >= 1 && n <= 80) w.self_names.push_back(*prev);
              }
              return true;
            }
            prev = t;
            return false;
          });
        }
        continue;
      }
    }
    if (desc && *desc == "Quoted message") continue;
    for (const auto& c : classes)
      if (in(ascii_lower(c), kInThreadClasses)) en.in_thread = true;
    if (!w.grid_seen && (r == "AXGrid" || r == "AXTable")) {
      en.row = seq;
      w.grid_row = seq;
      w.grid_seen = true;
    }
    if (desc)
      if (auto p = thread_from_prompt(*desc)) {
        w.group = p->second;
        if (!w.thread) w.thread = p->first;
      }
    if (en.in_web)
      for (auto c : kHeaderClasses)
        if (has_class(classes, c)) {
          en.row = seq;
          w.header_row = seq;
          w.header_seen = true;
        }

    // ---- text choice ----
    optional<string> chosen;
    // A "header..." class marks chrome only on a heading or a banner; a
    // page's plain blocks carry such classes too (a chat's sender line).
    const bool container = rc == RoleClass::Container ||
                           (has_class_prefix(classes, "header") && (r == "AXHeading" || subrole == "AXLandmarkBanner"));
    if (container) {
      if (r == "AXButton" && batch->value) {
        string v = text::trim(*batch->value);
        if (text::char_count(v) >= 16 && contains(v, ", ")) chosen = *batch->value;
      }
    } else if (r == "AXTextArea" || r == "AXTextField") {
      if (!en.in_web && batch->title && !blank(*batch->title)) {
        w.field_names.emplace(en.parent, text::trim(*batch->title));
        w.fields.insert(seq);
        if (r == "AXTextField" && batch->value) w.line_fields.insert(seq);
      }
      if (batch->value) {
        if (!blank(*batch->value)) chosen = batch->value;
      } else if (batch->title && !blank(*batch->title)) {
        chosen = batch->title;
      }
      // An empty box showing its hint ("Search for Subject or From") holds
      // its own description as its text.
      if (!en.in_web && chosen && desc && clean_text(*chosen) == *desc) chosen.reset();
      if (en.dock != 0 && ax.editable(en.element)) w.typed_docks.insert(en.dock);
    } else if (r.starts_with("AXDocument")) {
      // A document view's name is the widget's ("Document View", "notes -
      // LibreOffice Document"), not what the document says.
      if (batch->value && !blank(*batch->value)) chosen = batch->value;
    } else {
      // A name is text only where the element has no other: a cell's name is
      // its address ("A1"), a native list item's is a choice's label (a
      // sidebar's layout names, a folder pane's folders).
      const bool name_is_label = r == "AXCell" || (r == "AXListItem" && !en.in_web);
      if (r == "AXListItem" && !en.in_web && !batch->value && batch->title && !blank(*batch->title)) {
        w.item_names.emplace_back(seq, *batch->title);
        w.places[seq] = Place{en.flow, en.block, en.in_web, en.parent};
      }
      if (batch->value && !blank(*batch->value)) chosen = batch->value;
      else if (!batch->value && !name_is_label && batch->title && !blank(*batch->title)) chosen = batch->title;
      else if (r == "AXHeading" && batch->value && batch->title && !blank(*batch->title)) chosen = batch->title;
      else if (!name_is_label) chosen = desc;
    }
    if (chosen && r == "AXTerminal") chosen = terminal_screen(*chosen);
    // A page framed in a page is named for the frame, not for its reader
    // (".message.text-highlight.plain_text.0").
    if (r == "AXWebArea" && en.in_web) chosen.reset();
    if (chosen && blank(*chosen)) chosen.reset();
    // Inside a native list item, a text that repeats the item's name is that
    // choice's label too (a form's footer links, a sidebar's entries).
    if (chosen && !en.in_web && en.item_name && text::trim(*chosen) == *en.item_name) chosen.reset();

    if (chosen) {
      const string& t = *chosen;
      const string trimmed = text::trim(t);
      const string lower = text::to_lower(trimmed);
      bool consumed = true;
      // The label may be a header cell's own text ("From:" in Evolution).
      if (!en.in_link && w.table_rows.contains(en.row) && !w.row_senders.contains(en.row) && trimmed.ends_with(':'))
        w.label_rows.insert(en.row);
      if (w.header_seen && en.row == w.header_row) {
        if (member_count_line(t)) w.group = true;
        else if (!w.thread && looks_like_name(t)) w.thread = undouble(t);
      } else if (w.own_seen && en.row == w.own_row) {
        if (r == "AXStaticText" && w.self_names.size() < 2) w.self_names.push_back(trimmed);
      } else if (w.read_ahead_rows.contains(en.row) &&
                 (trimmed == w.row_senders[en.row] || trimmed == w.row_stamps[en.row])) {
        // The row's name and time, read already.
      } else if (en.sender_pending && !w.row_senders.contains(en.row)) {
        string name = before(t, " (@");
        if (!name.empty()) {
          w.row_senders[en.row] = name;
          w.last_sender = name;
        }
      } else if (w.stamped_rows.contains(en.row) && w.row_senders.contains(en.row) && !w.row_stamps.contains(en.row)) {
        w.row_stamps[en.row] = trimmed;
      } else if (r == "AXStaticText" && w.table_rows.contains(en.row) && !en.in_link && !w.link_rows.contains(en.row) &&
                 !w.label_rows.contains(en.row)) {
        if (!in(lower, kStatusWords) && !w.row_senders.contains(en.row)) w.row_senders[en.row] = trimmed;
      } else if (en.in_web && in(lower, kRoleWords)) {
        // A chat's role badge beside a name; the chats that show them are
        // web views. In a native app "Owner" is text (a sheet's header).
      } else {
        consumed = false;
      }
      if (consumed) continue;

      const string cleaned = clean_text(t);
      if (outer && !cleaned.empty() && outer->find(cleaned) != string::npos) {
        // Already read as part of an ancestor's text.
      } else if (!en.in_web && is_placeholder_prompt(cleaned)) {
        // An empty placeholder shape's prompt.
      } else {
        AnnotatedFragment f;
        f.text = t;
        f.seq = seq;
        f.label = r == "AXButton" ? optional<string>(t) : desc;
        if (r == "AXButton" && desc) {
          string th = before(*desc, ", ");
          if (!th.empty()) f.thread = th;
        } else if (r == "AXRow" && w.grid_seen && en.row == w.grid_row) {
          string th = text::first_chars(before(t, ", "), 60);
          if (!blank(th)) f.thread = th;
        }
        if (!f.thread) {
          if (en.sender) f.sender = en.sender;
          else if (auto it = w.row_senders.find(en.row); it != w.row_senders.end()) f.sender = it->second;
          else if (en.row != 0 && w.last_sender) f.sender = w.last_sender;
          else if (w.fallback_sender) f.sender = w.fallback_sender;
          else if (r == "AXHeading")
            if (auto p = conversations::parse_by_line(t)) f.sender = p->sender;
          f.direction = en.direction ? en.direction : w.fallback_direction;
        }
        f.in_thread = en.in_thread;
        if (auto it = w.row_stamps.find(en.row); it != w.row_stamps.end() && !f.stamp_label) f.stamp_label = it->second;
        w.places[seq] = Place{en.flow, en.block, en.in_web, en.parent};
        // A read-only view of stamped lines (a chat client's log drawn as
        // one text) is what the window shows, not a label beside it, and
        // so is a message of a conversation view.
        if (r == "AXStaticText" && !en.in_web && !en.in_content && !en.in_thread &&
            (t.find(':') == string::npos || conversations::parse_log_lines(t, vclock::get().now_ms()).empty()))
          w.loose_labels.insert(seq);
        if (en.pane != 0) w.frag_panes[seq] = en.pane;
        if (en.list != 0) w.frag_lists[seq] = en.list;
        if (en.dock != 0) w.frag_docks[seq] = en.dock;
        w.frags.emplace_back(std::move(f), en.in_web);
        if (batch->size && batch->size->first > 0 && batch->size->second > 0)
          w.text_area += batch->size->first * batch->size->second;
        outer = std::make_shared<const string>(cleaned);
      }
    }

    if (r == "AXWebArea") {
      if (!w.page_url)
        if (auto u = ax.string_attr(en.element, "AXURL"); u && !u->empty() && *u != "about:blank") w.page_url = u;
      w.web_seen = true;
    }
    push_children();
  }

  // ---- after the walk ----
  // Dino names the open conversation in its header, the text just before
  // the button for the conversation's details: the thread's name, not a
  // message.
  if (w.details_button != 0 && !w.thread) {
    auto it = std::find_if(w.frags.rbegin(), w.frags.rend(),
                           [&](const auto& p) { return p.first.seq < w.details_button; });
    if (it != w.frags.rend() && !it->second && !it->first.in_thread && !blank(it->first.text)) {
      w.thread = text::trim(it->first.text);
      w.frags.erase(std::next(it).base());
    }
  }
  // Gajim names the open chat in its header above the messages, a name
  // whose tooltip is the name again: the thread's name, not a message.
  if (!w.read_ahead_rows.empty() && !w.thread) {
    const uint64_t first_row = *w.read_ahead_rows.begin();
    auto it = std::find_if(w.frags.rbegin(), w.frags.rend(), [&](const auto& p) {
      const auto& f = p.first;
      return f.seq < first_row && !p.second && !f.in_thread && f.label && !blank(f.text) &&
             text::trim(*f.label) == text::trim(f.text);
    });
    if (it != w.frags.rend()) {
      w.thread = text::trim(it->first.text);
      w.frags.erase(std::next(it).base());
    }
  }
  // An entry's label beside it (a form's "Email address") is the widget's,
  // wherever in its parent it stands.
  if (!w.field_names.empty())
    std::erase_if(w.frags, [&](const auto& p) {
      return !p.second && !w.fields.contains(p.first.seq) &&
             w.field_names.contains({w.places[p.first.seq].parent, text::trim(p.first.text)});
    });
  if (w.content_seen)
    std::erase_if(w.frags, [&](const auto& p) { return w.loose_labels.contains(p.first.seq); });
  // Where one pane of a split view holds the text the user edits or reads,
  // the panes beside it that hold none are the app's tools: an editor's
  // symbol list, its message log, a file browser.
  if (!w.text_splits.empty())
    std::erase_if(w.frags, [&](const auto& f) {
      auto at = w.frag_panes.find(f.first.seq);
      for (uint64_t p = at == w.frag_panes.end() ? 0 : at->second; p != 0; p = w.panes[p].outer)
        if (!w.text_panes.contains(p) && w.text_splits.contains(w.panes[p].split)) return true;
      return false;
    });
  // A pane of a native split view whose text is all one list, beside a
  // wider pane that shows content, is the list the user picks what that
  // pane shows from: a character map's scripts, a chat client's channels,
  // a mail app's folders. Its names are the app's navigation.
  if (!w.web_seen && !w.panes.empty()) {
    std::map<uint64_t, std::set<uint64_t>> lists_of;  // pane -> the lists its fragments lie in (0: none)
    for (const auto& [f, web] : w.frags) {
      auto at = w.frag_panes.find(f.seq);
      if (at == w.frag_panes.end()) continue;
      auto l = w.frag_lists.find(f.seq);
      lists_of[at->second].insert(l == w.frag_lists.end() ? 0 : l->second);
    }
    auto width = [&](uint64_t p) {
      auto it = w.pane_widths.find(p);
      return it == w.pane_widths.end() ? 0.0 : it->second;
    };
    auto alone = [&](uint64_t p) {
      for (const auto& [q, pane] : w.panes)
        if (q != p && pane.split == w.panes[p].split) return false;
      return true;
    };
    std::set<uint64_t> navigation;
    for (const auto& [p, lists] : lists_of) {
      if (lists.size() != 1 || lists.contains(0)) continue;
      // The only pane of a split view that is itself a pane stands where
      // that split view stands (a chat client's channel tree in a split of
      // its own, beside the split of the channel and its users).
      uint64_t at = p;
      while (alone(at) && w.panes[at].outer != 0 && w.panes[at].outer == w.panes[at].split) at = w.panes[at].outer;
      if (width(at) <= 0) continue;
      for (const auto& [q, pane] : w.panes)
        if (q != at && pane.split == w.panes[at].split && w.content_panes.contains(q) && width(q) > width(at)) {
          navigation.insert(p);
          break;
        }
    }
    if (!navigation.empty())
      std::erase_if(w.frags, [&](const auto& f) {
        auto at = w.frag_panes.find(f.first.seq);
        return at != w.frag_panes.end() && navigation.contains(at->second);
      });
  }
  // A part of a native window that asks for settings (entries beside check
  // boxes or choices, with nowhere to write or read at length) is a form:
  // a chat client's network list with its nicks, a set-up page. Its
  // entries hold the answers asked for, its lists the choices offered.
  if (!w.web_seen && !w.line_entries.empty() && !w.form_controls.empty()) {
    struct Count {
      size_t entries = 0, controls = 0, writing = 0;
    };
    std::map<uint64_t, Count> counts;
    auto up = [&](uint64_t seq, auto field) {
      for (uint64_t at = seq; at != 0; at = w.parents.contains(at) ? w.parents[at] : 0) ++(counts[at].*field);
    };
    for (uint64_t e : w.line_entries) up(e, &Count::entries);
    for (uint64_t c : w.form_controls) up(c, &Count::controls);
    for (uint64_t t : w.writing) up(t, &Count::writing);
    auto is_form = [&](uint64_t at) {
      auto it = counts.find(at);
      if (it == counts.end()) return false;
      const Count& c = it->second;
      return c.writing == 0 && c.entries >= 1 && c.controls >= 1 && c.entries + c.controls >= 3;
    };
    std::erase_if(w.frags, [&](const auto& p) {
      for (uint64_t at = p.first.seq; at != 0; at = w.parents.contains(at) ? w.parents[at] : 0)
        if (is_form(at)) return true;
      return false;
    });
  }
  // A panel docked in a window beside its content, with nothing to type
  // into, is the app's: its log of what it ran, its output, its schema.
  if (w.content_outside_docks && !w.frag_docks.empty())
    std::erase_if(w.frags, [&](const auto& p) {
      auto at = w.frag_docks.find(p.first.seq);
      return at != w.frag_docks.end() && !w.typed_docks.contains(at->second);
    });
  // A native window of controls with nothing to read at length and nowhere
  // to write, whose every text is a label and one of them a sentence, is
  // the app speaking: a question beside its answers' buttons, a notice that
  // a device is missing beside the device chooser, a first-run welcome
  // under the menu bar.
  auto sentence = [](const string& t) {
    const string s = text::trim(t);
    return !s.empty() && (s.back() == '.' || s.back() == '?' || s.back() == '!');
  };
  if (!w.web_seen && !w.content_seen && w.controls_seen && w.text_boxes.empty() && !w.frags.empty() &&
      std::all_of(w.frags.begin(), w.frags.end(), [&](const auto& p) { return w.loose_labels.contains(p.first.seq); }) &&
      std::any_of(w.frags.begin(), w.frags.end(), [&](const auto& p) { return sentence(p.first.text); }))
    w.frags.clear();
  // A native window of buttons that shows one short label and nothing else
  // shows a value (a calculator's display), not a text anyone wrote.
  if (!w.web_seen && !w.content_seen && w.buttons >= kDisplayButtons && w.frags.size() == 1 &&
      w.loose_labels.contains(w.frags.front().first.seq)) {
    const string t = text::trim(w.frags.front().first.text);
    if (text::char_count(t) <= kDisplayChars && t.find('\n') == string::npos) w.frags.clear();
  }
  // A text box the user cannot type into, whose one short line is the only
  // text among the buttons nearest it, shows what the app says: an office
  // suite's notice bar over the sheet beside its button, a calculator's
  // display drawn as a text view among its keys. A conversation's log has
  // the box to write in beside it, a document takes typing.
  if (!w.web_seen && !w.button_seqs.empty() && !w.text_area_elements.empty()) {
    auto parent_of = [&](uint64_t at) -> uint64_t {
      auto it = w.parents.find(at);
      return it == w.parents.end() ? 0 : it->second;
    };
    std::map<uint64_t, size_t> buttons_in, boxes_in, texts_in;
    auto up = [&](uint64_t seq, std::map<uint64_t, size_t>& counts) {
      for (uint64_t at = seq; at != 0; at = parent_of(at)) ++counts[at];
    };
    // The text of each box or label, by the element its pieces belong to.
    std::map<uint64_t, string> text_of;
    for (const auto& [f, web] : w.frags) {
      const Place& at = w.places[f.seq];
      text_of[at.flow != 0 ? at.flow : f.seq] += f.text;
    }
    for (uint64_t b : w.button_seqs) up(b, buttons_in);
    for (uint64_t t : w.text_boxes) up(t, boxes_in);
    for (const auto& [origin, t] : text_of) up(origin, texts_in);
    std::set<uint64_t> notices;
    for (const auto& [origin, t] : text_of) {
      auto box = w.text_area_elements.find(origin);
      if (box == w.text_area_elements.end()) continue;
      const string line = text::trim(t);
      if (text::char_count(line) > kNoticeChars || line.find('\n') != string::npos) continue;
      uint64_t scope = parent_of(origin);
      while (scope != 0 && !buttons_in.contains(scope)) scope = parent_of(scope);
      if (scope == 0 || boxes_in[scope] != 1 || texts_in[scope] != 1) continue;
      if (!ax.editable(box->second)) notices.insert(origin);
    }
    if (!notices.empty())
      std::erase_if(w.frags, [&](const auto& p) {
        const Place& at = w.places[p.first.seq];
        return notices.contains(at.flow != 0 ? at.flow : p.first.seq);
      });
  }
  // A native window whose only text is what its labelled one-line fields
  // hold is a form (an account set-up page that fills in the login's name,
  // a sign-in): the answers asked for, not what the user reads or writes.
  if (!w.web_seen && !w.frags.empty() &&
      std::all_of(w.frags.begin(), w.frags.end(), [&](const auto& p) { return w.line_fields.contains(p.first.seq); }))
    w.frags.clear();
  if (!w.web_seen && w.frags.empty())
    for (auto& [seq, name] : w.item_names) {
      AnnotatedFragment f;
      f.text = std::move(name);
      f.seq = seq;
      w.frags.emplace_back(std::move(f), false);
    }
  WindowRead out;
  std::vector<std::pair<AnnotatedFragment, bool>> kept;
  if (w.web_seen) {
    for (auto& p : w.frags)
      if (p.second) kept.push_back(std::move(p));
    out.web_area_fragments = kept.size();
  } else {
    kept = std::move(w.frags);
  }
  if (std::getenv("NIMBO_DEBUG_PREFILTER")) prefilter_trace(kept);
  // Once any piece has a sender, a piece without one of its own is given
  // the sender of the message it belongs to before the join, so that a
  // message's paragraphs join as one; a chat's chrome is left out.
  const bool any_sender = std::any_of(kept.begin(), kept.end(), [](const auto& p) { return p.first.sender.has_value(); });
  if (any_sender) {
    optional<string> sender, direction;  // of the message so far
    std::vector<std::pair<AnnotatedFragment, bool>> owned;
    for (auto& p : kept) {
      AnnotatedFragment& f = p.first;
      if (f.sender || f.direction || f.thread) {
        if (f.sender) sender = f.sender, direction = f.direction;
      } else if (sender && (f.in_thread || senderless == Senderless::All)) {
        f.sender = sender;
        f.direction = direction;
      } else if (senderless != Senderless::All) {
        continue;
      }
      owned.push_back(std::move(p));
    }
    kept = std::move(owned);
  }
  const bool trace_join = std::getenv("NIMBO_TRACE_JOIN") != nullptr;
  std::vector<AnnotatedFragment> joined;
  for (auto& [f, web] : kept) {
    (void)web;
    if (trace_join)
      vlog::raw(fmt::format("[join] seq={} sender={} dir={} text={}", f.seq,
                            f.sender ? vlog::content(*f.sender) : std::string("-"), f.direction.value_or("-"),
                            vlog::content(text::first_chars(f.text, 40))));
    if (!joined.empty()) {
      auto& last = joined.back();
      if (f.seq == last.seq + 1 && f.sender == last.sender && f.direction == last.direction && !f.label &&
          !last.label) {
        last.text += join_gap(w.places[last.seq], w.places[f.seq], last.text, f.text);
        last.text += f.text;
        last.seq = f.seq;
        if (!last.stamp_label) last.stamp_label = f.stamp_label;
        continue;
      }
    }
    joined.push_back(std::move(f));
  }
  // Whether the window shows a conversation. A web page's chat rules
  // decide there. A native window shows one when the reader found a
  // message's sender or direction, or the conversation's name, or when it
  // shows a log of stamped messages beside a box to write in (a chat
  // client's conversation window). A contact list, a channel tree or a
  // welcome text is none.
  out.shows_conversation = w.web_seen || w.thread.has_value() ||
                           std::any_of(joined.begin(), joined.end(), [](const AnnotatedFragment& f) {
                             return f.sender || f.direction || f.in_thread;
                           });
  if (!out.shows_conversation)
    for (const auto& f : joined) {
      const Place& at = w.places[f.seq];
      const uint64_t origin = at.flow != 0 ? at.flow : f.seq;
      const size_t boxes = w.text_boxes.size() - (w.text_boxes.contains(origin) ? 1 : 0);
      if (boxes > 0 && !conversations::parse_log_lines(f.text, vclock::get().now_ms()).empty()) {
        out.shows_conversation = true;
        break;
      }
    }
  for (const auto& f : joined) out.texts.push_back(f.text);
  out.fragments = std::move(joined);
  out.self_names = std::move(w.self_names);
  out.thread = std::move(w.thread);
  out.page_url = std::move(w.page_url);
  out.document_role = std::move(w.document_role);
  out.nodes = w.visits;
  out.text_area = w.text_area;
  out.timed_out = w.timed_out;
  out.stopped = w.stopped;
  out.group = w.group;
  out.secure_field = w.secure_field;
  return out;
}

std::optional<std::pair<ax::Element, WindowRead>> read_slack_windows(ax::Accessibility& ax, const ax::Element& app,
                                                                     std::optional<std::string_view> bundle_id) {
  // The Slack desktop app's macOS identifier, or a WM_CLASS the app table
  // gives Slack on Linux.
  if (!bundle_id || (*bundle_id != "com.tinyspeck.slackmacgap" && !app_names::is(*bundle_id, "Slack"))) return std::nullopt;
  std::optional<std::pair<ax::Element, WindowRead>> best;
  size_t best_score = 0;
  for (auto& win : app_windows(ax, app)) {
    WindowRead r = read_window_tree(ax, win);
    size_t score = 0;
    for (const auto& t : r.texts) score += t.size();
    if (!best || score >= best_score) {
      best_score = score;
      best = std::pair{win, std::move(r)};
    }
  }
  if (best && best->second.texts.empty()) return std::nullopt;
  return best;
}

}  // namespace capture
