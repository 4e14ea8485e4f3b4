// Mail apps' windows: the message header read beside the body (small
// trees shaped as Thunderbird shows a message), and a read mail filed as
// one message from its sender into a real store.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/mail_window.h"
#include "jobs/dispatch.h"
#include "memory/vector_store.h"
#include "platform/atspi_memory.h"
#include "storage/events_fixture.h"
#include "storage/jobs/jobs.h"
#include "storage/people/people.h"

namespace {

using ax::MemRef;
using ax::node;
using ax::titled;

MemRef text(std::string v) { return node("AXStaticText", std::move(v)); }

// A list item as Thunderbird shows a person: name and address apart, or
// one text, and the address book button.
MemRef person(std::vector<std::string> texts) {
  auto item = titled("AXListItem", texts.front() + " Not in the Address Book");
  for (auto& t : texts) item->add(node("AXGroup"))->add(text(t));
  item->add(titled("AXButton", "Not in the Address Book"))->add(titled("AXImage", "Not in the Address Book"));
  return item;
}

MemRef field(std::string label, std::vector<MemRef> items) {
  auto list = titled("AXList", std::move(label));
  for (auto& i : items) list->add(i);
  return list;
}

MemRef body(std::string t) {
  auto w = node("AXWebArea");
  w->url = "mailbox:///m/inbox?number=1";
  w->add(node("AXGroup"))->add(text(std::move(t)));
  return w;
}

MemRef header_window(std::vector<MemRef> header, std::optional<MemRef> web) {
  auto win = titled("AXWindow", "Budget deck - Mozilla Thunderbird");
  win->add(titled("AXToolbar", "Mail Toolbar"))->add(titled("AXButton", "Get Messages"));
  auto banner = win->add(node("AXGroup"));
  banner->subrole = "AXLandmarkBanner";
  for (auto& h : header) banner->add(h);
  if (web) win->add(node("AXGroup"))->add(*web);
  return win;
}

// A header drawn in the message's page as Evolution draws it: a table of
// label and value cells above the body, a date tooltip on the sender.
MemRef evolution_window(std::string body_text, std::vector<MemRef> more = {}) {
  auto win = titled("AXWindow", "Budget deck - Evolution");
  win->add(titled("AXToolbar", "Main Toolbar"))->add(titled("AXButton", "Reply"));
  auto page = win->add(node("AXGroup"))->add(node("AXWebArea"));
  auto table = page->add(node("AXTable"));
  auto row = [&](std::string label, std::string value) {
    auto r = table->add(node("AXRow"));
    r->add(node("AXCell"))->add(text(std::move(label)));
    return r->add(node("AXCell"))->add(text(std::move(value)));
  };
  row("From:", "Priya Raman <priya@example.org>")->description = "December 29, 2026, 3:29 AM";
  row("To:", "Sam Carter <sam@example.net>");
  row("Subject:", "Budget deck");
  row("Date:", "Tue, 29 Dec 2026 03:29:55 +0000");
  page->add(node("AXParagraph"))->add(text(std::move(body_text)));
  for (auto& m : more) page->add(m);
  return win;
}

// Evolution's page as recorded from the app: each label is its header
// cell's own text, a person's address is a link inside the value's text
// ("Priya Raman <", the link, ">"), and the body is a page framed in the
// page, named for its frame.
MemRef evolution_recorded_window() {
  auto win = titled("AXWindow", "Import Data - Berkeley Mailbox (mbox)");
  win->add(text("Preview data to be imported"));
  auto page = win->add(node("AXGroup"))->add(titled("AXWebArea", "Evolution Mail Display"));
  auto table = page->add(node("AXTable"));
  auto row = [&](const char* header_role, std::string label) {
    auto r = table->add(node("AXRow"));
    r->add(node(header_role, std::move(label)));
    auto cell = r->add(node("AXCell"));
    cell->text_runs = true;
    return cell;
  };
  auto people = [&](const char* header_role, std::string label, std::vector<std::pair<std::string, std::string>> who) {
    auto cell = row(header_role, std::move(label));
    for (size_t i = 0; i < who.size(); ++i) {
      cell->add(text((i ? ", " : "") + who[i].first + " <"));
      cell->add(titled("AXLink", std::nullopt, "Click to mail " + who[i].first))->value = who[i].second;
      cell->add(text(">"));
    }
  };
  people("AXColumnHeader", "From:", {{"Priya Raman", "priya.raman@example.org"}});
  people("AXRowHeader", "To:", {{"Sam Carter", "sam.carter@example.net"}, {"Ann Lee", "ann@example.net"}});
  row("AXRowHeader", "Subject:")->add(text("Budget deck for the board"));
  row("AXRowHeader", "Date:")->add(text("Tue, 29 Dec 2026 09:00:00 +0000"));
  auto framed = page->add(node("AXGroup"))->add(node("AXScrollArea"))->add(
      titled("AXWebArea", ".message.text-highlight.plain_text.0"));
  framed->add(node("AXGroup"))->add(text("Hi Sam,\n\nCould you send me the revised budget deck by Thursday?"));
  return win;
}

// A message as Geary shows it, recorded from the app: the page of the body
// first, then the header's box of rows, each a list of people (address,
// then name) and its label after it; the sender's row has no label, its
// date's tooltip the full date; the subject is a text among the rows. A
// list's "more" and "Show less" items are links; an empty row is hidden.
MemRef geary_window() {
  auto win = titled("AXWindow", "Inbox — Alex");
  win->add(node("AXTable"))->add(node("AXCell"))->add(text("Inbox"));
  auto viewer = win->add(node("AXListItem"))->add(node("AXGroup"));
  auto page = viewer->add(node("AXGroup"))->add(node("AXScrollArea"))->add(node("AXWebArea"));
  page->add(node("AXGroup"))->add(text("Hi Sam,\n\nCould you send me the revised budget deck by Thursday?\n\nThanks,\nPriya"));
  viewer->add(titled("AXToggle", "Menu"));
  auto box = viewer->add(node("AXGroup"));
  auto people = [](MemRef list, std::vector<std::pair<std::string, std::string>> who) {
    for (auto& [address, name] : who) {
      auto item = list->add(node("AXListItem"))->add(node("AXGroup"));
      item->add(text(address));
      item->add(text(name));
    }
    for (const char* control : {"-10 more…", "Show less"}) list->add(node("AXListItem"))->add(text(control))->add(node("AXLink"));
    return list;
  };
  auto row = [&](std::optional<std::string> label, std::vector<std::pair<std::string, std::string>> who) {
    auto r = box->add(node("AXGroup"));
    people(r->add(node("AXTable")), std::move(who));
    if (label) r->add(text(*label));
    return r;
  };
  row("Bcc:", {})->shown = false;
  row("Cc:", {{"bo@example.org", "Bo Lind"}});
  row("To:", {{"sam.carter@example.net", "Sam Carter"}, {"ann@example.net", "Ann Lee"}});
  box->add(text("Budget deck for the board"));
  row("Reply to:", {})->shown = false;
  auto from = box->add(node("AXGroup"));
  from->add(titled("AXStaticText", std::nullopt, "December 29, 2026 9:00"))->value = "24m ago";
  people(from->add(node("AXTable")), {{"priya.raman@example.org", "Priya Raman"}});
  // The folded message's line, hidden while the message is open.
  auto folded = viewer->add(node("AXGroup"));
  folded->shown = false;
  folded->add(text("Hi Sam, Could you send me the revised budget deck by Thursday? Thanks, Priya"));
  folded->add(text("Priya Raman"));
  return win;
}

// A message as Balsa shows it, recorded from the app: the mailbox tree and
// the message list, then a bar holding a grid of the header's labels and
// values, each value first and its label after it (a grid lists its
// children last first), then the body's text view. `label_first` lays the
// grid out the other way round; `values` may leave a label without one.
MemRef balsa_window(bool label_first = false, bool values = true) {
  auto win = titled("AXWindow", "Balsa: Inbox");
  win->add(node("AXTable"))->add(node("AXCell", "Inbox"));
  auto list = win->add(node("AXScrollArea"))->add(node("AXTable"));
  for (const char* c : {"Priya Raman", "Signed lease", "01/03/27 15:04:16"}) list->add(node("AXCell", c));
  auto grid = win->add(node("AXScrollArea"))->add(titled("AXInfoBar", "Information"))->add(node("AXGroup"));
  for (auto [label, value] : std::vector<std::pair<std::string, std::string>>{
           {"To:", "Sam Carter <sam.carter@example.net>"}, {"From:", "Priya Raman <priya.raman@example.org>"},
           {"Date:", "01/03/27 15:04:16"}, {"Subject:", "Signed lease"}}) {
    auto l = node("AXStaticText", label);
    auto v = node("AXGroup");
    v->add(node("AXStaticText", value));
    v->add(node("AXToggle"))->shown = false;
    if (!label_first) grid->add(v);
    grid->add(l);
    if (label_first && values) grid->add(v);
  }
  win->add(node("AXGroup"))->add(node("AXTextArea", "Hi Sam,\n\nI'll send you the signed lease by Friday.\n\nPriya\n"));
  return win;
}

// The message list's columns are not the open message's header.
MemRef win_list_with_from_column() {
  auto table = titled("AXTable", "Messages");
  table->add(node("AXRow"))->add(field("From", {person({"Priya Raman", "priya@example.org"})}));
  return header_window({table}, body("Home"));
}

TEST(MailWindow, TheHeaderIsReadBesideTheBody) {
  auto subject = titled("AXGroup", "Subject: Budget deck");
  subject->add(text("Budget deck"));
  auto message_list = win_list_with_from_column();
  struct Case {
    const char* name;
    const char* app;
    MemRef window;
    std::vector<std::string> texts;
    std::optional<std::string> sender;
    std::optional<std::string> thread;
  } cases[] = {
      {"name and address apart, time unlabelled", "Thunderbird",
       header_window({field("From", {person({"Priya Raman", "priya@example.org"})}), text("To"),
                      field("To", {person({"Sam Carter <sam@example.net>"})}), text("09:15"), subject},
                     body("Could you send the deck by Thursday?")),
       {"From: Priya Raman <priya@example.org>", "To: Sam Carter <sam@example.net>", "Date: 09:15",
        "Subject: Budget deck", "Could you send the deck by Thursday?"},
       "Priya Raman", "Budget deck"},
      {"labelled fields, two copies, a bare address", "org.gnome.Evolution",
       header_window({field("From:", {person({"ana@example.org"})}),
                      field("Cc", {person({"Bo <bo@example.org>"}), person({"Cy", "cy@example.org"})}),
                      titled("AXGroup", "Date: Mon 28 Dec, 10:02")},
                     body("Lunch at one?")),
       {"From: ana@example.org", "Cc: Bo <bo@example.org>, Cy <cy@example.org>", "Date: Mon 28 Dec, 10:02",
        "Lunch at one?"},
       "ana@example.org", std::nullopt},
      {"a header inside the page", "Evolution", evolution_window("I will send the deck by Thursday."),
       {"From: Priya Raman <priya@example.org>", "To: Sam Carter <sam@example.net>",
        "Date: Tue, 29 Dec 2026 03:29:55 +0000", "Subject: Budget deck", "I will send the deck by Thursday."},
       "Priya Raman", "Budget deck"},
      // The signature's link names the sender: the paragraphs before and
      // after it are still the body.
      {"a body piece naming its sender", "Evolution",
       evolution_window("I will send the deck by Thursday.",
                        {titled("AXLink", "priya@example.org", "Message from Priya Raman"),
                         node("AXParagraph", "Sent from the train")}),
       {"From: Priya Raman <priya@example.org>", "To: Sam Carter <sam@example.net>",
        "Date: Tue, 29 Dec 2026 03:29:55 +0000", "Subject: Budget deck",
        "I will send the deck by Thursday.\npriya@example.org\nSent from the train"},
       "Priya Raman", "Budget deck"},
      {"a header inside the page as recorded", "evolution", evolution_recorded_window(),
       {"From: Priya Raman <priya.raman@example.org>",
        "To: Sam Carter <sam.carter@example.net>, Ann Lee <ann@example.net>", "Date: Tue, 29 Dec 2026 09:00:00 +0000",
        "Subject: Budget deck for the board", "Hi Sam,\n\nCould you send me the revised budget deck by Thursday?"},
       "Priya Raman", "Budget deck for the board"},
      {"a header in a pane beside the page", "Geary", geary_window(),
       {"From: Priya Raman <priya.raman@example.org>",
        "To: Sam Carter <sam.carter@example.net>, Ann Lee <ann@example.net>", "Cc: Bo Lind <bo@example.org>",
        "Date: December 29, 2026 9:00", "Subject: Budget deck for the board",
        "Hi Sam,\n\nCould you send me the revised budget deck by Thursday?\n\nThanks,\nPriya"},
       "Priya Raman", "Budget deck for the board"},
      {"a message still loading: the header alone", "Thunderbird",
       header_window({field("From", {person({"Priya Raman", "priya@example.org"})})}, std::nullopt),
       {"From: Priya Raman <priya@example.org>"}, "Priya Raman", std::nullopt},
      {"a grid of labels and values above a text view", "balsa", balsa_window(),
       {"From: Priya Raman <priya.raman@example.org>", "To: Sam Carter <sam.carter@example.net>",
        "Date: 01/03/27 15:04:16", "Subject: Signed lease", "Hi Sam,\n\nI'll send you the signed lease by Friday.\n\nPriya"},
       "Priya Raman", "Signed lease"},
      {"a grid, each label before its value", "balsa", balsa_window(true),
       {"From: Priya Raman <priya.raman@example.org>", "To: Sam Carter <sam.carter@example.net>",
        "Date: 01/03/27 15:04:16", "Subject: Signed lease", "Hi Sam,\n\nI'll send you the signed lease by Friday.\n\nPriya"},
       "Priya Raman", "Signed lease"},
      {"labels without their values", "balsa", balsa_window(true, false),
       {"Inbox", "Priya Raman Signed lease 01/03/27 15:04:16", "Hi Sam,\n\nI'll send you the signed lease by Friday.\n\nPriya\n"},
       std::nullopt, std::nullopt},
      {"a start page", "Thunderbird", header_window({titled("AXHeading", "Welcome to Thunderbird")}, body("Home")),
       {"Home"}, std::nullopt, std::nullopt},
      {"a From column of the message list", "Thunderbird", message_list, {"Home"}, std::nullopt, std::nullopt},
      {"not a mail app", "Firefox",
       header_window({field("From", {person({"Priya Raman", "priya@example.org"})})}, body("A page")), {"A page"},
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ax::MemoryTree tree;
    auto r = capture::read_app_window(tree, c.window, c.app);
    EXPECT_EQ(r.texts, c.texts);
    ASSERT_EQ(r.mail.has_value(), c.sender.has_value());
    if (r.mail) {
      EXPECT_EQ(r.mail->sender, c.sender);
    }
    EXPECT_EQ(r.thread, c.thread);
  }
}

class MailFiling : public storage_test::EventStore {
 protected:
  capture::WindowRead read(std::optional<std::string> from, std::optional<std::string> address,
                           std::vector<std::string> to, std::string body_text) {
    capture::WindowRead r;
    r.texts = {"From: x", body_text};
    if (from) {
      capture::MailMessage m;
      m.from = *from;
      m.sender = from;
      m.address = std::move(address);
      m.to = std::move(to);
      m.subject = "Budget deck";
      m.body = std::move(body_text);
      r.mail = std::move(m);
    }
    return r;
  }
  // The structure_event job's payload for the event, or null.
  nlohmann::json filed(const capture::WindowRead& r, int64_t& id,
                       const std::string& title = "Budget deck - Mozilla Thunderbird") {
    id = add("Thunderbird", fmt::format("mail {}", ++n), title);
    capture::file_window_read(s, id, "Thunderbird", title, "ax", r, clock.now_ms());
    EXPECT_EQ(one(fmt::format("SELECT count(*) FROM jobs WHERE kind = 'embed_event' AND payload = '{}'",
                              storage::embed_event_payload(id))),
              "1");
    const std::string p = one(fmt::format(
        "SELECT IFNULL((SELECT payload FROM jobs WHERE kind = 'structure_event' AND "
        "json_extract(payload, '$.event_id') = {}), '')",
        id));
    return p.empty() ? nlohmann::json(nullptr) : nlohmann::json::parse(p, nullptr, false);
  }
  int n = 0;
  vector_store::VectorStore vectors = vector_store::VectorStore::open(dir.path());
};

// A window of any app whose text starts with a mail's header (the sender,
// a subject or a date, then a blank line) shows a mail: it is read as one
// and filed as a message from its sender, even from an app no table names,
// and its job files it as mail: the triage is asked about it, as about a
// mail app's mail, to make it a mail item. A text that only starts like one
// is the app's own.
TEST_F(MailFiling, AnyAppsWindowShowingAHeaderAboveItsTextIsFiledAsMail) {
  struct Case {
    const char* text;
    const char* sender;  // none: no mail
  } cases[] = {
      {"From: Priya Raman <priya@example.org>\nTo: Sam Carter <sam@example.net>\nSubject: Signed lease\n"
       "Date: Sun, 03 Jan 2027 11:59:17 +0000\n\nHi Sam,\n\nI'll send you the signed lease by Friday.",
       "Priya Raman"},
      {"From: priya@example.org\nReply-To: desk@example.org\nDate: Sun, 03 Jan 2027\n\nThe lease, signed.",
       "priya@example.org"},
      {"From: Priya Raman <priya@example.org>\nTo: Sam Carter <sam@example.net>\n\nNo subject nor date.", nullptr},
      {"Subject: Signed lease\nDate: Sun, 03 Jan 2027\n\nNo sender.", nullptr},
      {"From: Priya Raman\nSubject: Signed lease", nullptr},  // no body
      {"From the desk of Priya: Subject to change\n\nNotes.", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ax::MemoryTree tree;
    auto win = titled("AXWindow", "lease.eml - Notepad");
    win->add(node("AXScrollArea"))->add(node("AXTextArea", c.text));
    const auto r = capture::read_app_window(tree, win, "Notepad");
    if (!c.sender) {
      EXPECT_FALSE(r.mail.has_value());
      continue;
    }
    ASSERT_TRUE(r.mail.has_value());
    EXPECT_EQ(r.mail->sender, std::optional<std::string>(c.sender));
    EXPECT_TRUE(r.texts.front().starts_with("From: ")) << r.texts.front();
    int64_t id = add("Notepad", fmt::format("mail {}", ++n), "lease.eml - Notepad");
    capture::file_window_read(s, id, "Notepad", std::string("lease.eml - Notepad"), "ax", r, clock.now_ms());
    const std::string p = one(fmt::format(
        "SELECT IFNULL((SELECT payload FROM jobs WHERE kind = 'structure_event' AND "
        "json_extract(payload, '$.event_id') = {}), '')",
        id));
    ASSERT_FALSE(p.empty()) << "not filed";
    const auto job = nlohmann::json::parse(p);
    ASSERT_EQ(job["messages"].size(), 1u) << p;
    EXPECT_EQ(job["messages"][0]["sender"], c.sender);
    EXPECT_EQ(job["messages"][0]["direction"], "incoming");
    storage::Job structure{1, "structure_event", p, "running", 0, clock.now_ms(), std::nullopt, clock.now_ms()};
    auto ran = jobs::run_job(jobs::Context{s, vectors}, structure);
    ASSERT_TRUE(ran) << ran.error();
    const std::string triage = one(fmt::format(
        "SELECT IFNULL((SELECT json_extract(payload, '$.app_name') || '|' || "
        "json_extract(payload, '$.messages[0].sender') FROM jobs WHERE kind = 'classify_mail' AND "
        "json_extract(payload, '$.event_id') = {}), '')",
        id));
    EXPECT_EQ(triage, std::string("Notepad|") + c.sender);
  }
}

TEST_F(MailFiling, AMailIsOneMessageFromItsSenderAndAWindowWithoutOneIsNoConversation) {
  storage::learn_self_identities(s, {"sam@example.net"});
  struct Case {
    const char* name;
    capture::WindowRead read;
    const char* payload;  // the job's payload without its event id; "" for none
    const char* structured;
    const char* title = "Budget deck - Mozilla Thunderbird";
  } cases[] = {
      {"a mail to the reader", read("Priya Raman", "priya@example.org", {"Sam"}, "Hi Sam,\n\nThe deck by Thursday?"),
       R"({"messages":[{"sender":"Priya Raman","direction":"incoming","text":"Hi Sam,\nThe deck by Thursday?",)"
       R"("replying_to_me":false,"thread":null,"ts_utc":null,"reply_to_text":null}],)"
       R"("thread_title":"Budget deck","thread_is_group":false,"mail_shown":true})",
       "0"},
      {"a mail the reader sent", read("Sam Carter", "sam@example.net", {"Priya"}, "Here it is."),
       R"({"messages":[{"sender":"Sam Carter","direction":"outgoing","text":"Here it is.",)"
       R"("replying_to_me":false,"thread":null,"ts_utc":null,"reply_to_text":null}],)"
       R"("thread_title":"Budget deck","thread_is_group":true,"mail_shown":true})",
       "0"},
      {"a start page", read(std::nullopt, std::nullopt, {}, "Welcome to Thunderbird"), "", "1"},
      {"a message still loading", read("Priya Raman", std::nullopt, {"Sam"}, ""), "", "1"},
      // A double-clicked .eml previewed in the import window.
      {"an import window", read("Priya Raman", "priya@example.org", {"Sam"}, "Hi Sam,\n\nThe deck by Thursday?"), "",
       "1", "Import Data - Berkeley Mailbox (mbox)"},
      {"a mail whose subject starts so", read("Priya Raman", "priya@example.org", {"Sam"}, "Paid."),
       R"({"messages":[{"sender":"Priya Raman","direction":"incoming","text":"Paid.",)"
       R"("replying_to_me":false,"thread":null,"ts_utc":null,"reply_to_text":null}],)"
       R"("thread_title":"Budget deck","thread_is_group":false,"mail_shown":true})",
       "0", "Import data for the dock - Mozilla Thunderbird"},
  };
  cases[1].read.mail->to.push_back("Ann");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t id = 0;
    auto job = filed(c.read, id, c.title);
    if (*c.payload) {
      ASSERT_TRUE(job.is_object());
      job.erase("event_id");
      EXPECT_EQ(job, nlohmann::json::parse(c.payload)) << job.dump();
    } else {
      EXPECT_TRUE(job.is_null()) << job.dump();
    }
    EXPECT_EQ(one(fmt::format("SELECT IFNULL(structured, 0) FROM events WHERE id = {}", id)), c.structured);
  }
}

}  // namespace
