// Mail apps' windows read with their message header (in its own widgets,
// in a pane beside the page, or inside the page), and read mail filed as a
// message from its sender.
#include "capture/mail_window.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <mutex>
#include <set>
#include <span>

#include "capture/chat_messages.h"
#include "capture/notifications_queue.h"
#include "capture/text.h"
#include "core/app_names.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace capture {
namespace {

using std::optional;
using std::string;
using std::string_view;

// The header is near the top of the window; the rest need not be read.
constexpr int kHeaderBudget = 2000;
constexpr int kFieldBudget = 200;

constexpr std::array<string_view, 6> kFields = {"From", "To", "Cc", "Bcc", "Date", "Subject"};
// Never part of a header's values: menus, toolbars, buttons ("Not in the
// Address Book"), pictures, and the message list's table.
constexpr std::array<string_view, 11> kSkipped = {"AXMenu",  "AXMenuBar", "AXMenuBarItem", "AXMenuItem",
                                                  "AXToolbar", "AXButton", "AXImage",       "AXTable",
                                                  "AXOutline", "AXPopUpButton", "AXMenuButton"};

constexpr std::array<string_view, 5> kValueRoles = {"AXStaticText", "AXCell", "AXLink", "AXRowHeader",
                                                    "AXColumnHeader"};

bool in(const optional<string>& role, std::span<const string_view> list) {
  return role && std::find(list.begin(), list.end(), *role) != list.end();
}

bool skipped(const optional<string>& role) { return in(role, kSkipped); }

// "From", "To:" or "Subject: Lunch" as (field, value after the colon).
optional<std::pair<string_view, string>> field_label(string_view title) {
  const string t = text::trim(title);
  for (auto f : kFields) {
    if (t.size() < f.size() || !text::ascii_iequal(string_view(t).substr(0, f.size()), f)) continue;
    string_view rest = string_view(t).substr(f.size());
    if (rest.empty()) return std::pair{f, string()};
    if (rest.front() != ':') continue;
    return std::pair{f, text::trim(rest.substr(1))};
  }
  return std::nullopt;
}

// The texts shown below an element, in document order.
std::vector<string> shown_texts(ax::Accessibility& ax, const ax::Element& root) {
  std::vector<string> out;
  std::vector<ax::Element> stack{root};
  for (int seen = 0; !stack.empty() && seen < kFieldBudget; ++seen) {
    ax::Element e = std::move(stack.back());
    stack.pop_back();
    auto b = ax.read_batch(e);
    if (b && skipped(b->role)) continue;
    // Header cells and links hold their text as their value.
    if (b && b->value && in(b->role, kValueRoles)) {
      string t = clean_text(*b->value);
      if (!t.empty()) out.push_back(std::move(t));
    }
    if (auto kids = ax.children(e))
      for (auto it = kids->rbegin(); it != kids->rend(); ++it) stack.push_back(*it);
  }
  return out;
}

struct Person {
  string shown;
  optional<string> name, address;
};

bool is_address(string_view s) { return s.find('@') != string_view::npos && s.find(' ') == string_view::npos; }

// One recipient or sender from its texts: a name and an address shown
// apart (in either order), or one text ("Ann Lee <ann@example.org>", an
// address, a name).
Person person(const std::vector<string>& texts) {
  Person p;
  if (texts.size() == 2 && is_address(texts[0]) != is_address(texts[1])) {
    const bool name_first = is_address(texts[1]);
    p.name = texts[name_first ? 0 : 1];
    p.address = texts[name_first ? 1 : 0];
    p.shown = *p.name + " <" + *p.address + ">";
    return p;
  }
  for (const auto& t : texts) p.shown += (p.shown.empty() ? "" : " ") + t;
  const size_t open = p.shown.rfind('<'), close = p.shown.rfind('>');
  if (open != string::npos && close != string::npos && open < close) {
    string address = text::trim(string_view(p.shown).substr(open + 1, close - open - 1));
    if (is_address(address)) p.address = address;
    string name = text::trim(string_view(p.shown).substr(0, open));
    while (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = text::trim(name.substr(1, name.size() - 2));
    if (!name.empty()) p.name = name;
    // Pieces of one text ("Ann Lee <", the address, ">") read as one.
    if (p.address) p.shown = p.name ? *p.name + " <" + *p.address + ">" : *p.address;
  } else if (is_address(text::trim(p.shown))) {
    p.address = text::trim(p.shown);
  } else if (!p.shown.empty()) {
    p.name = p.shown;
  }
  return p;
}

// The people of a field: one per list item, else one from all its texts.
std::vector<Person> people(ax::Accessibility& ax, const ax::Element& field, const optional<string>& role) {
  std::vector<Person> out;
  if (role == "AXList")
    if (auto kids = ax.children(field)) {
      for (const auto& k : *kids)
        if (auto texts = shown_texts(ax, k); !texts.empty()) out.push_back(person(texts));
      return out;
    }
  if (auto texts = shown_texts(ax, field); !texts.empty()) out.push_back(person(texts));
  return out;
}

// The people of one text, parted by commas ("Ann Lee <ann@example.org>,
// bo@example.org").
std::vector<Person> people_in(string_view all) {
  std::vector<Person> who;
  for (size_t at = 0; at <= all.size();) {
    const size_t comma = std::min(all.find(',', at), all.size());
    if (const string one = text::trim(all.substr(at, comma - at)); !one.empty()) who.push_back(person({one}));
    at = comma + 1;
  }
  return who;
}

string joined(const std::vector<string>& parts, string_view sep) {
  string out;
  for (const auto& p : parts) out += (out.empty() ? "" : string(sep)) + p;
  return out;
}

// One header field's values put into the message; `from` is the sender
// the From field shows.
void take_field(MailMessage& m, string_view field, const std::vector<string>& shown, const optional<Person>& from) {
  if (field == "From") {
    if (!from || m.sender) return;
    m.from = from->shown;
    m.sender = from->name ? from->name : from->address;
    m.address = from->address;
  } else if (field == "To") {
    m.to.insert(m.to.end(), shown.begin(), shown.end());
  } else if (field == "Cc") {
    m.cc.insert(m.cc.end(), shown.begin(), shown.end());
  } else if (field == "Date" && !shown.empty() && !m.date) {
    m.date = joined(shown, " ");
  } else if (field == "Subject" && !shown.empty() && !m.subject) {
    m.subject = joined(shown, " ");
  }
}

// A header drawn inside the message's page (Evolution): rows whose first
// text is a field's label ("From:", "Subject: Lunch"), the values after it.
// The rows' texts go to `shown`: they are not the body.
optional<MailMessage> read_page_header(ax::Accessibility& ax, const ax::Element& window, std::set<string>& shown) {
  MailMessage m;
  for (const auto& page : find_web_areas(ax, window)) {
    std::vector<ax::Element> stack{page};
    for (int seen = 0; !stack.empty() && seen < kHeaderBudget; ++seen) {
      ax::Element e = std::move(stack.back());
      stack.pop_back();
      auto b = ax.read_batch(e);
      if (b && b->role == "AXRow") {
        std::vector<string> texts = shown_texts(ax, e);
        if (auto label = texts.empty() ? std::nullopt : field_label(texts.front())) {
          const auto& [field, rest] = *label;
          shown.insert(texts.begin(), texts.end());
          std::vector<string> values(texts.begin() + 1, texts.end());
          if (!rest.empty()) values.insert(values.begin(), rest);
          // A cell's text comes in pieces around its links ("Ann Lee <",
          // the address, ">"); its people are parted by commas.
          const std::vector<Person> who = people_in(joined(values, " "));
          std::vector<string> people_shown;
          for (const auto& p : who) people_shown.push_back(p.shown);
          const bool people_field = field != "Date" && field != "Subject";
          take_field(m, field, people_field ? people_shown : values,
                     who.empty() ? std::nullopt : optional<Person>(who.front()));
          continue;
        }
      }
      if (auto kids = ax.children(e))
        for (auto it = kids->rbegin(); it != kids->rend(); ++it) stack.push_back(*it);
    }
    if (m.sender) return m;
  }
  return std::nullopt;
}

bool holds_link(ax::Accessibility& ax, const ax::Element& root) {
  // Pushed, not listed: g++ 12 falsely reports a free of the initializer
  // list's array here once inlined.
  std::vector<ax::Element> stack;
  stack.push_back(root);
  for (int seen = 0; !stack.empty() && seen < kFieldBudget; ++seen) {
    ax::Element e = std::move(stack.back());
    stack.pop_back();
    if (auto b = ax.read_batch(e); b && b->role == "AXLink") return true;
    if (auto kids = ax.children(e))
      for (auto& k : *kids) stack.push_back(std::move(k));
  }
  return false;
}

// A header in a pane of its own beside the message's page (Geary): a box
// of rows, each a label ("To:", "Cc:") beside a list of people, one item
// each; the sender's row has the people without a label, and the date,
// its full form in the tooltip ("December 29, 2026 9:00" beside "24m
// ago"); the subject is a text of its own among the rows. A list's "3
// more" and "Show less" are links, not people; rows left empty are hidden.
optional<MailMessage> read_pane_header(ax::Accessibility& ax, const ax::Element& window) {
  // The box is the row's parent, the row the field label's.
  struct At {
    ax::Element e;
    optional<ax::Element> parent, grandparent;
  };
  optional<ax::Element> box;
  std::vector<At> stack{{window, std::nullopt, std::nullopt}};
  for (int seen = 0; !stack.empty() && seen < kHeaderBudget && !box; ++seen) {
    At at = std::move(stack.back());
    stack.pop_back();
    auto b = ax.read_batch(at.e);
    if (!b || !b->shown || b->role == "AXWebArea" || (skipped(b->role) && b->role != "AXTable")) continue;
    if (b->role == "AXStaticText" && b->value && at.grandparent)
      if (auto label = field_label(*b->value); label && label->second.empty() && label->first != "From") {
        box = at.grandparent;
        break;
      }
    if (auto kids = ax.children(at.e))
      for (auto it = kids->rbegin(); it != kids->rend(); ++it) stack.push_back(At{*it, at.e, at.parent});
  }
  if (!box) return std::nullopt;
  MailMessage m;
  auto rows = ax.children(*box);
  if (!rows) return std::nullopt;
  for (const auto& row : *rows) {
    auto b = ax.read_batch(row);
    if (!b || !b->shown) continue;
    if (b->role == "AXStaticText") {
      const string t = b->value ? clean_text(*b->value) : string();
      if (!t.empty() && !field_label(t) && !m.subject) m.subject = t;
      continue;
    }
    auto cells = ax.children(row);
    if (!cells) continue;
    optional<string_view> field;
    optional<string> date;
    std::vector<Person> who;
    for (const auto& cell : *cells) {
      auto c = ax.read_batch(cell);
      if (!c || !c->shown) continue;
      if (c->role == "AXStaticText" && c->value) {
        const string t = clean_text(*c->value);
        if (auto label = field_label(t); label && label->second.empty()) field = label->first;
        else if (const string full = c->description ? clean_text(*c->description) : string();
                 conversations::looks_like_time(full))
          date = full;
        else if (!t.empty())
          date = t;
      } else if (c->role == "AXTable" || c->role == "AXList") {
        if (auto items = ax.children(cell))
          for (const auto& item : *items) {
            auto i = ax.read_batch(item);
            if (!i || !i->shown || holds_link(ax, item)) continue;
            if (auto texts = shown_texts(ax, item); !texts.empty()) who.push_back(person(texts));
          }
      }
    }
    if (who.empty()) continue;
    std::vector<string> shown;
    for (const auto& p : who) shown.push_back(p.shown);
    if (field) {
      take_field(m, *field, shown, who.front());
    } else if (!m.sender) {
      take_field(m, "From", shown, who.front());
      if (date && !m.date) m.date = date;
    }
  }
  if (!m.sender) return std::nullopt;
  return m;
}

// A header field's label alone ("From:", "Subject:"), its value in an
// element of its own.
optional<string_view> lone_label(ax::Accessibility& ax, const ax::Element& e) {
  auto b = ax.read_batch(e);
  if (!b || b->role != "AXStaticText" || !b->value) return std::nullopt;
  auto label = field_label(*b->value);
  if (!label || !label->second.empty()) return std::nullopt;
  return label->first;
}

// A header laid out as a grid of labels beside their values, above a text
// view of the body (Balsa, in a bar of its own above the body): a box whose
// shown children are labels and values in turn, a label first with its
// value after it or each value first with its label after it (a grid lists
// its children last first), the sender's among them and the subject's or
// the date's. The body is the first text view with text after the box.
optional<MailMessage> read_grid_header(ax::Accessibility& ax, const ax::Element& window) {
  MailMessage m;
  bool found = false;
  std::vector<ax::Element> stack{window};
  for (int seen = 0; !stack.empty() && seen < kHeaderBudget; ++seen) {
    ax::Element e = std::move(stack.back());
    stack.pop_back();
    auto b = ax.read_batch(e);
    if (!b || !b->shown || b->role == "AXWebArea" || skipped(b->role)) continue;
    if (found) {
      if (b->role == "AXTextArea" && b->value)
        if (string body = text::trim(*b->value); !body.empty()) {
          m.body = std::move(body);
          break;
        }
    } else if (auto kids = ax.children(e); kids && kids->size() >= 4) {
      std::vector<std::pair<ax::Element, optional<string_view>>> cells;
      for (const auto& k : *kids)
        if (auto kb = ax.read_batch(k); kb && kb->shown) cells.emplace_back(k, lone_label(ax, k));
      const bool label_first = !cells.empty() && cells.front().second.has_value();
      bool in_turn = cells.size() >= 4 && cells.size() % 2 == 0;
      for (size_t i = 0; in_turn && i < cells.size(); ++i)
        in_turn = cells[i].second.has_value() == (label_first == (i % 2 == 0));
      if (in_turn) {
        MailMessage grid;
        for (size_t i = 0; i < cells.size(); i += 2) {
          const auto& [label, value] = label_first ? std::pair(cells[i], cells[i + 1]) : std::pair(cells[i + 1], cells[i]);
          const string_view field = *label.second;
          const string all = joined(shown_texts(ax, value.first), " ");
          std::vector<Person> who;
          std::vector<string> shown;
          if (field == "Date" || field == "Subject") {
            if (!all.empty()) shown.push_back(all);
          } else {
            who = people_in(all);
            for (const auto& p : who) shown.push_back(p.shown);
          }
          take_field(grid, field, shown, who.empty() ? std::nullopt : optional<Person>(who.front()));
        }
        if (grid.sender && (grid.subject || grid.date)) {
          m = std::move(grid);
          found = true;
          continue;
        }
      }
    }
    if (auto kids = ax.children(e))
      for (auto it = kids->rbegin(); it != kids->rend(); ++it) stack.push_back(*it);
  }
  if (!found) return std::nullopt;
  return m;
}

// The page's texts without the header's lines.
// A line of the header's texts: one of them, or pieces of them joined
// (">, Ann Lee <" between two links), with nothing of its own left.
bool of_header(string line, const std::set<string>& header) {
  if (header.contains(line)) return true;
  if (text::trim(line).empty()) return false;  // the body's own paragraph break
  for (const auto& h : header)
    if (!h.empty())
      for (size_t at; (at = line.find(h)) != string::npos;) line.erase(at, h.size());
  return std::none_of(line.begin(), line.end(), [](unsigned char c) { return std::isalnum(c) || c >= 0x80; });
}

std::vector<string> without_header_lines(const std::vector<string>& texts, const std::set<string>& header) {
  std::vector<string> out;
  for (const auto& t : texts) {
    std::vector<string> kept;
    for (size_t start = 0; start <= t.size();) {
      const size_t end = std::min(t.find('\n', start), t.size());
      string line = t.substr(start, end - start);
      start = end + 1;
      if (!field_label(line) && !of_header(clean_text(line), header)) kept.push_back(line);
    }
    const string body = text::trim(joined(kept, "\n"));
    if (!body.empty()) out.push_back(body);
  }
  return out;
}

// A header drawn as the first lines of the message's own text (a GTK
// text view showing "From: ...", "Subject: ...", "Date: ..." above a blank
// line and the body): every line up to the blank one is a header field
// ("Name: value"), the sender and a subject or a date among them.
optional<MailMessage> read_text_header(string_view t) {
  MailMessage m;
  bool from_seen = false, subject_or_date = false;
  size_t at = 0;
  for (int lines = 0;; ++lines) {
    if (at >= t.size() || lines > 40) return std::nullopt;
    const size_t end = std::min(t.find('\n', at), t.size());
    const string line = text::trim(t.substr(at, end - at));
    at = end + 1;
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == 0 || colon == string::npos) return std::nullopt;
    const string_view name = string_view(line).substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
      return std::nullopt;
    auto label = field_label(line);
    if (!label || !text::ascii_iequal(label->first, name)) continue;  // another header ("Reply-To")
    const auto& [field, value] = *label;
    if (value.empty()) continue;
    std::vector<Person> who;
    if (field != "Date" && field != "Subject") who = people_in(value);
    std::vector<string> shown;
    if (who.empty()) shown.push_back(clean_text(value));
    for (const auto& w : who) shown.push_back(w.shown);
    take_field(m, field, shown, who.empty() ? std::nullopt : optional<Person>(who.front()));
    from_seen = from_seen || m.sender.has_value();
    subject_or_date = subject_or_date || field == "Subject" || field == "Date";
  }
  if (!from_seen || !subject_or_date) return std::nullopt;
  m.body = text::trim(t.substr(std::min(at, t.size())));
  return m;
}

}  // namespace

optional<MailMessage> read_mail_header(ax::Accessibility& ax, const ax::Element& window) {
  MailMessage m;
  bool from_seen = false;
  std::vector<ax::Element> stack{window};
  for (int seen = 0; !stack.empty() && seen < kHeaderBudget; ++seen) {
    ax::Element e = std::move(stack.back());
    stack.pop_back();
    auto b = ax.read_batch(e);
    if (!b) continue;
    if (skipped(b->role)) continue;
    // The body follows the header: the header is complete at its web area.
    if (b->role == "AXWebArea") {
      if (from_seen) break;
      continue;
    }
    const bool field_role = b->role == "AXList" || b->role == "AXGroup" || b->role == "AXListItem" ||
                            b->role == "AXRow" || !b->role;
    if (auto label = field_role && b->title ? field_label(*b->title) : std::nullopt) {
      const auto& [field, rest] = *label;
      std::vector<string> shown;
      std::vector<Person> who;
      if (!rest.empty()) shown.push_back(clean_text(rest));
      else if (field == "Date" || field == "Subject") shown = shown_texts(ax, e);
      else who = people(ax, e, b->role);
      for (const auto& p : who) shown.push_back(p.shown);
      take_field(m, field, shown, who.empty() ? std::nullopt : optional<Person>(who.front()));
      from_seen = m.sender.has_value();
      continue;
    }
    // A date shown without a label: the first time after the sender.
    if (from_seen && !m.date && b->role == "AXStaticText" && b->value) {
      const string t = clean_text(*b->value);
      if (!t.empty() && conversations::looks_like_time(t)) m.date = t;
    }
    if (auto kids = ax.children(e))
      for (auto it = kids->rbegin(); it != kids->rend(); ++it) stack.push_back(*it);
  }
  if (!from_seen) return std::nullopt;
  return m;
}

WindowRead read_app_window(ax::Accessibility& ax, const ax::Element& window, std::string_view app_name,
                           const ax::ReadStop& stop) {
  const bool mail_app = app_names::kind_of(app_name) == app_names::Kind::Mail;
  WindowRead r = read_window_tree(ax, window, mail_app ? Senderless::All : Senderless::InThreadOnly, stop);
  if (r.stopped) return r;
  optional<MailMessage> mail;
  if (mail_app) {
    mail = read_mail_header(ax, window);
    if (!mail) mail = read_pane_header(ax, window);
    if (!mail) mail = read_grid_header(ax, window);
    const bool in_page = !mail;
    std::set<string> header;
    if (!mail) mail = read_page_header(ax, window, header);
    // The body: what the message's web area shows, as one text. Before the
    // message has loaded there is none, and the window's other texts are
    // not the mail.
    if (mail && r.web_area_fragments > 0)
      mail->body = joined(in_page ? without_header_lines(r.texts, header) : r.texts, "\n");
  }
  // Any app's window showing a message with its header in the text is
  // showing mail; the window's other texts (its folders, its search box)
  // are not the mail's.
  for (size_t i = 0; !mail && i < r.texts.size(); ++i) mail = read_text_header(r.texts[i]);
  if (!mail) return r;
  std::vector<string> lines{"From: " + mail->from};
  if (!mail->to.empty()) lines.push_back("To: " + joined(mail->to, ", "));
  if (!mail->cc.empty()) lines.push_back("Cc: " + joined(mail->cc, ", "));
  if (mail->date) lines.push_back("Date: " + *mail->date);
  if (mail->subject) lines.push_back("Subject: " + *mail->subject);
  // Header lines carry their own text as label, so nothing joins them.
  std::vector<AnnotatedFragment> fragments;
  for (auto& l : lines) fragments.push_back(AnnotatedFragment{.text = l, .label = l});
  if (!text::trim(mail->body).empty())
    fragments.push_back(AnnotatedFragment{.text = mail->body,
                                          .sender = mail->sender,
                                          .seq = r.fragments.empty() ? 0 : r.fragments.front().seq,
                                          .in_thread = true});
  r.texts.clear();
  for (const auto& f : fragments) r.texts.push_back(f.text);
  r.fragments = std::move(fragments);
  if (mail->subject) r.thread = mail->subject;
  r.mail = std::move(mail);
  return r;
}

// Whether a mail app's window title names its import window.
static bool import_window(std::string_view title) {
  const string t = text::to_lower(text::trim(title));
  return t == "import data" || t.starts_with("import data - ") || t.ends_with("import assistant");
}

namespace {

// Events lately stored as no message, oldest first. The same text shown
// later as a message (a mail previewed in the import window, then opened
// in the Inbox) is counted as a recapture of one of them, and is filed
// then. A recapture is within the hour, so a few dozen are plenty.
std::mutex g_unfiled_mu;
std::deque<int64_t> g_unfiled;
constexpr size_t kUnfiledKept = 64;

void remember_unfiled(int64_t event_id) {
  std::lock_guard lock(g_unfiled_mu);
  if (std::find(g_unfiled.begin(), g_unfiled.end(), event_id) != g_unfiled.end()) return;
  g_unfiled.push_back(event_id);
  if (g_unfiled.size() > kUnfiledKept) g_unfiled.pop_front();
}

bool take_unfiled(int64_t event_id) {
  std::lock_guard lock(g_unfiled_mu);
  auto it = std::find(g_unfiled.begin(), g_unfiled.end(), event_id);
  if (it == g_unfiled.end()) return false;
  g_unfiled.erase(it);
  return true;
}

// A start page, a folder, an account tab or a message still loading:
// nobody wrote this to the reader, now or on a later pass.
void not_a_message(const storage::Storage& db, int64_t event_id, std::string_view app_name) {
  storage::mark_event_structured(db, event_id);
  remember_unfiled(event_id);
  vlog::info("capture", "{}: no message on screen -- not filed as a conversation", app_name);
}

void file_mail(const storage::Storage& db, int64_t event_id, std::string_view app_name,
               const std::optional<std::string>& window_title, std::string_view source_type, const WindowRead& read) {
  if (!read.mail) return not_a_message(db, event_id, app_name);
  // A mail app's import window previews a file being brought in (a
  // double-clicked .eml in "Import Data - Berkeley Mailbox (mbox)"): the
  // preview is no message sent to the reader, nor the window a thread.
  if (window_title && import_window(*window_title)) return not_a_message(db, event_id, app_name);
  const MailMessage& mail = *read.mail;
  const auto red = scrub::scrub(clean_text(mail.body));
  if (!red.checked) return;
  if (red.text.empty()) return not_a_message(db, event_id, app_name);
  conversations::ParsedMessage m;
  m.sender = mail.sender;
  const auto self = storage::get_self_identities(db);
  const bool mine = (mail.sender && storage::is_self_label(*mail.sender)) ||
                    std::any_of(self.begin(), self.end(), [&](const string& s) {
                      return (mail.sender && text::ascii_iequal(s, *mail.sender)) ||
                             (mail.address && text::ascii_iequal(s, *mail.address));
                    });
  m.direction = mine ? "outgoing" : "incoming";
  m.text = red.text;
  // A mail to several people is a group thread: only what names the
  // reader is for the reader.
  const bool group = mail.to.size() + mail.cc.size() > 1;
  conversations::file_notification(db, event_id, app_name,
                                   window_title ? std::optional<std::string_view>(*window_title) : std::nullopt,
                                   source_type, {m},
                                   mail.subject ? std::optional<std::string_view>(*mail.subject) : std::nullopt, group,
                                   true);
}

}  // namespace

void file_window_read(const storage::Storage& db, int64_t event_id, std::string_view app_name,
                      const std::optional<std::string>& window_title, std::string_view source_type,
                      const WindowRead& read, int64_t now_ms) {
  if (app_names::kind_of(app_name) != app_names::Kind::Mail && !read.mail) {
    if (read.shows_conversation) {
      file_chat_messages(db, event_id, app_name, window_title, source_type, read.fragments, read.self_names,
                         read.thread, read.group, now_ms);
      return;
    }
    // A chat app's other windows (its contact list, its channel tree, a
    // welcome text) are kept as what was on screen, never as a thread.
    notifications::queue_embed(db, event_id);
    if (storage::is_task_source_app(db, app_name)) {
      storage::mark_event_structured(db, event_id);
      vlog::info("capture", "{}: no conversation on screen -- not filed as one", app_name);
    }
    return;
  }
  notifications::queue_embed(db, event_id);
  file_mail(db, event_id, app_name, window_title, source_type, read);
}

void file_recaptured_window_read(const storage::Storage& db, int64_t event_id, std::string_view app_name,
                                 const std::optional<std::string>& window_title, std::string_view source_type,
                                 const WindowRead& read) {
  if (!read.mail) return;
  if (window_title && import_window(*window_title)) return;
  if (!take_unfiled(event_id)) return;
  vlog::info("capture", "{}: a message stored earlier as none is on screen -- filed now", app_name);
  file_mail(db, event_id, app_name, window_title, source_type, read);
}

}  // namespace capture
