// The mail, calendar, contacts and documents tools over a real store, with
// Google connected or not through the throwaway keyring, and the live Gmail
// search against the fake Google.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "assistant/google_tools.h"
#include "core/log.h"
#include "core/text.h"
#include "core/timeref.h"
#include "google/gmail.h"
#include "storage/events/events.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "storage/notes/notes.h"
#include "tests/google/google_fixture.h"

namespace {

using namespace google_test;

constexpr const char* kGmailOff =
    "Gmail isn't connected to Quillet. The user can connect it in Settings › Connections › Google apps.";

class GoogleTools : public GoogleTest {
 protected:
  void SetUp() override {
    GoogleTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    unsetenv("VELLORY_LOG_CONTENT");
  }
  // A signed-in account without a client: enough for the stored reads.
  void signed_in(const std::string& email = "ann@example.com") {
    ASSERT_TRUE(google_auth::save({"acc-1", "ref-1", kT0 + kHour, "openid email", email}));
  }
  // A mail the Gmail sync stored: header lines, a blank line, the body.
  int64_t stored_mail(const std::string& id, int64_t at, const std::string& text) {
    auto [again, event_id] = storage::insert_event(db, "Gmail", std::nullopt, "Inbox - Gmail", "google", text,
                                                   "hash-" + id, static_cast<int64_t>(text.size()), 0, 0, 0.5);
    storage::set_event_time(db, event_id, at);
    storage::mark_gmail_seen(db, id, "t-" + id, event_id, at);
    return event_id;
  }
  // A mail item filed from a Gmail message, or from a mail read on screen.
  void item(const std::string& sender, const std::string& summary, int64_t at, bool via_gmail,
            std::optional<std::string> account = std::nullopt, std::optional<std::string> site = std::nullopt,
            const std::string& app = "Thunderbird") {
    const std::string key = sender + summary + std::to_string(at);
    int64_t event = 0;
    if (via_gmail) {
      event = stored_mail(key, at, "From: " + sender + "\nSubject: " + summary + "\n\nBody");
    } else {
      event = storage::insert_event(db, app, std::nullopt, "Inbox", "ax", summary, "hash-" + key,
                                    static_cast<int64_t>(summary.size()), 0, 0, 0.5)
                  .second;
    }
    storage::NewMailItem m;
    m.source_event_id = event;
    m.app_name = via_gmail ? "Gmail" : app;
    m.category = "work";
    m.sender = sender;
    m.summary = summary;
    m.raw_excerpt = summary;
    m.created_at = at;
    m.account_id = std::move(account);
    m.site = std::move(site);
    auto id = storage::insert_mail_item(db, m);
    ASSERT_TRUE(id && *id) << sender;
  }
  std::string mail(const json& args) { return memory_tools::mail(db, args, kT0); }
  std::string calendar(const json& args, int64_t now = kT0) { return memory_tools::calendar(db, args, now); }
};

// ---- Mail ----

TEST_F(GoogleTools, HeaderValueReadsTheFirstLineWithThePrefix) {
  const std::string text = "To: me\r\nFrom:  Bo Chen <bo@example.org>\r\nFrom: later\nSubject:\n\nFrom: body";
  EXPECT_EQ(memory_tools::header_value(text, "From:"), "Bo Chen <bo@example.org>");
  EXPECT_EQ(memory_tools::header_value(text, "Subject:"), "");
  EXPECT_EQ(memory_tools::header_value("no headers", "Subject:"), "");
}

TEST_F(GoogleTools, RecentMailDaysAndConnection) {
  // Not connected and nothing stored: how to connect.
  EXPECT_EQ(mail(json::object()), kGmailOff);
  signed_in();
  struct Case {
    json days;
    int want;
  } cases[] = {{0, 1}, {-5, 1}, {45, 30}, {2.5, 7}, {"5", 7}, {json(), 7}, {18446744073709551615ull, 7}, {12, 12}};
  for (const auto& c : cases)
    EXPECT_EQ(mail({{"days", c.days}}),
              fmt::format("No mail in the last {} day(s) that Quillet has read yet.", c.want))
        << c.days.dump();
  EXPECT_EQ(mail({{"about", " Atlas \"Q3\" "}, {"search", "  "}}),
            "No mail about \"Atlas \\\"Q3\\\"\" in the last 7 day(s) that Quillet has read yet.");
}

TEST_F(GoogleTools, RecentMailListsStoredGmailNewestFirst) {
  signed_in();
  stored_mail("m1", kT0 - 2 * kDay, "From: Bo Chen <bo@example.org>\nSubject: Atlas dates\n\nThe launch\nis on 14 May."
                                    "\n\nSecond paragraph.");
  stored_mail("m2", kT0 - kHour, "From: Priya\nSubject: No body line");
  stored_mail("m3", kT0 - 9 * kDay, "From: Old\nSubject: Too old\n\nOld news.");
  EXPECT_EQ(mail({{"days", 3}}),
            "Recent mail in Gmail ann@example.com (last 3 day(s), newest first; read through the Google connection):\n"
            "- 15 Jun · from Priya · No body line: \n"
            "- 13 Jun · from Bo Chen <bo@example.org> · Atlas dates: The launch is on 14 May.");
  // about narrows; the snippet is cut at 140 characters.
  stored_mail("m4", kT0 - kHour, "From: Lee\nSubject: Long\n\n" + std::string(200, 'x'));
  EXPECT_EQ(mail({{"about", "LONG"}}),
            "Recent mail in Gmail ann@example.com (last 7 day(s), newest first; read through the Google connection):\n"
            "- 15 Jun · from Lee · Long: " + std::string(140, 'x'));
}

TEST_F(GoogleTools, AttentionListsItemsWithTheirInboxes) {
  signed_in();
  item("Bo Chen", "Sign the Atlas contract", kT0 - kHour, true);
  item("Dana", "Rent is due", kT0 - 2 * kHour, false, "dana-account@example.org");
  item("Eve", "Review the deck", kT0 - 3 * kHour, false, "", "outlook.office.com");
  item("Finn", "Lunch on Friday", kT0 - 4 * kHour, false, std::nullopt, std::nullopt, "Evolution");
  // Owed replies: only open reply loops whose site or app is Gmail.
  auto reply = storage::insert_task_at(db, {.description = "Answer Priya about the venue",
                                            .source_app_name = "Firefox",
                                            .confidence = "high"});
  storage::set_task_contact_and_kind(db, reply.id, "Priya", "reply");
  storage::set_task_site(db, reply.id, "mail.google.com/gmail");
  auto slack = storage::insert_task_at(db, {.description = "Answer Sam", .source_app_name = "Slack", .confidence = "high"});
  storage::set_task_contact_and_kind(db, slack.id, "Sam", "reply");
  auto plain = storage::insert_task_at(db, {.description = "Send the invoice", .source_app_name = "Gmail",
                                            .confidence = "high"});
  (void)plain;
  EXPECT_EQ(mail({{"needs_attention", true}, {"days", 1}}),
            "Mail that needs the user's attention, each with the inbox it is from (the connected Gmail is "
            "ann@example.com). Say which inbox each item is in when you answer:\n"
            "- [work] Bo Chen -- Sign the Atlas contract (15 Jun; in Gmail ann@example.com)\n"
            "- [work] Dana -- Rent is due (15 Jun; seen on screen in dana-account@example.org)\n"
            "- [work] Eve -- Review the deck (15 Jun; seen on screen in outlook.office.com)\n"
            "- [work] Finn -- Lunch on Friday (15 Jun; seen on screen in Evolution)\n"
            "- reply owed: Answer Priya about the venue (to Priya)");
  // needs_attention only as the JSON value true.
  EXPECT_EQ(mail({{"needs_attention", "true"}}).rfind("Recent mail in Gmail ann@example.com (last 7 day(s)", 0), 0u);
  // Without an address in the login the Gmail inbox is named generally.
  signed_in("");
  EXPECT_EQ(mail({{"needs_attention", true}, {"about", "ATLAS"}}),
            "Mail that needs the user's attention, each with the inbox it is from. Say which inbox each item is in when "
            "you answer:\n- [work] Bo Chen -- Sign the Atlas contract (15 Jun; in Gmail (connected account))\n"
            "- reply owed: Answer Priya about the venue (to Priya)");
}

TEST_F(GoogleTools, AttentionLooksAtTheNewestFortyItemsOnly) {
  signed_in();
  item("Zed", "zeta invoice", kT0 - 100 * kHour, false);  // the 41st by age
  for (int i = 0; i < 40; ++i) item(fmt::format("Sender {}", i), fmt::format("note {}", i), kT0 - i * kHour, false);
  const std::string got = mail({{"needs_attention", true}, {"about", "zeta"}});
  EXPECT_EQ(got.find("Zed"), std::string::npos) << got;
  EXPECT_EQ(got.rfind("Nothing in the user's mail has been sorted", 0), 0u) << got;
  // Ten on-screen lines at most.
  const std::string all = mail({{"needs_attention", true}});
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 10) << all;
  EXPECT_NE(all.find("Sender 9 --"), std::string::npos);
  EXPECT_EQ(all.find("Sender 10 --"), std::string::npos);
}

TEST_F(GoogleTools, AttentionWithNothingSorted) {
  EXPECT_EQ(mail({{"needs_attention", true}}),
            "No mail is waiting on the user that Quillet has seen. Gmail isn't connected, so only mail read on screen "
            "counts; the user can connect it in Settings › Connections.");
  signed_in();
  EXPECT_EQ(mail({{"needs_attention", true}}),
            "Nothing in the user's mail has been sorted as waiting on them, and no mail from the last 3 days is here "
            "yet (newest mail here: none).");
  stored_mail("old", kT0 - 4 * kDay, "From: Old\nSubject: Old\n\nOld.");
  EXPECT_EQ(mail({{"needs_attention", true}, {"days", 30}}),
            "Nothing in the user's mail has been sorted as waiting on them, and no mail from the last 3 days is here "
            "yet (newest mail here: 11 Jun).");
  stored_mail("new", kT0 - kDay, "From: Bo\nSubject: Bill\n\n" + std::string(170, 'y'));
  EXPECT_EQ(mail({{"needs_attention", true}}),
            "Nothing has been sorted as needing attention yet. The newest mail from the last 3 days, for you to judge "
            "what needs the user (requests, bills, deadlines, security, replies owed):\n"
            "- Bo -- Bill (14 Jun): " + std::string(160, 'y'));
}

json gmail_message(const std::string& id, int64_t at, const std::string& from, const std::string& subject,
                   const std::string& body, bool sent = false) {
  return {{"id", id},
          {"threadId", "t-" + id},
          {"labelIds", json::array({sent ? "SENT" : "INBOX"})},
          {"internalDate", std::to_string(at)},
          {"payload",
           {{"mimeType", "text/plain"},
            {"headers", {{{"name", "From"}, {"value", from}},
                         {{"name", "To"}, {"value", "  Priya Rao <priya@example.org> "}},
                         {{"name", "Subject"}, {"value", subject}}}},
            {"body", {{"data", google_auth::b64url_encode(body)}}}}}};
}

TEST_F(GoogleTools, LiveSearchReadsEachMatchInFull) {
  EXPECT_EQ(mail({{"search", "atlas"}}), kGmailOff);
  connect_google();
  EXPECT_EQ(mail({{"search", " atlas \"v2\" "}}),
            "Nothing in the user's Gmail matches \"atlas \\\"v2\\\"\" (all of Gmail searched, any date).");
  // The cut counts characters and keeps the emoji at its end whole.
  const std::string body = "  " + std::string(1499, 'a') + "\xF0\x9F\x98\x80" + "tail ";
  fake.state({{"messages",
               {{"m1", gmail_message("m1", kT0 - kDay, "Ann <ann@example.com>", "Atlas", body, true)},
                {"m2", gmail_message("m2", kT0 - 2 * kDay, "<bo@example.org>", "Re: Atlas", "Fine\xff by me")}}}});
  const std::string got = mail({{"search", "atlas"}, {"needs_attention", true}});
  EXPECT_EQ(got, "Searched all of the user's Gmail for \"atlas\", any date; the matching mails, newest first, with what "
                 "each says:\n"
                 "- 14 Jun · from the user · to Priya Rao <priya@example.org> · Atlas\n" +
                     std::string(1499, 'a') + "\xF0\x9F\x98\x80" +
                     "\n\n- 13 Jun · from bo@example.org · to Priya Rao <priya@example.org> · Re: Atlas\nFine\xEF\xBF\xBD by me");
}

TEST_F(GoogleTools, FailedLiveSearchIsLoggedWithoutTheSearchText) {
  connect_google();
  fake.script("/gmail/v1/users/me/messages", {{403, R"({"error":{"message":"denied"}})"}});
  vlog::Capture log;
  EXPECT_EQ(mail({{"search", "secret project"}}), "Gmail could not be searched just now.");
  EXPECT_NE(log.text().find("[mail] gmail search "), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("secret project"), std::string::npos) << log.text();
}

// ---- Calendar ----

storage::google::GcalEvent event(const std::string& id, int64_t start, int64_t end) {
  storage::google::GcalEvent e;
  e.id = "primary|" + id;
  e.calendar_id = "primary";
  e.title = "Event " + id;
  e.start_ms = start;
  e.end_ms = end;
  return e;
}

TEST_F(GoogleTools, CalendarLinesAndTheirStates) {
  const int64_t midnight = *timeref::local_time_on({2025, 6, 15}, 0, 0);
  auto standup = event("standup", midnight - 2 * kHour, midnight + 16 * kHour);  // from yesterday into today
  standup.attendees = "Ann Lee <ann@example.com> (self)\nBo Chen <bo@example.org> (accepted)\r\nroom@resource.calendar.google.com\n";
  standup.meet_link = "https://meet.example/abc";
  auto offsite = event("offsite", midnight, midnight + kDay);
  offsite.all_day = true;
  offsite.my_response = "declined";
  storage::upsert_gcal_event(db, standup);
  storage::upsert_gcal_event(db, offsite);
  storage::upsert_gcal_event(db, event("tomorrow", midnight + kDay, midnight + kDay + kHour));
  EXPECT_EQ(calendar(json::object()),
            "Google Calendar, 2025-06-15 to 2025-06-15:\n"
            "- 14 Jun 22:00 to 16:00: Event standup -- with Bo Chen (video call) [happening now]\n"
            "- 15 Jun (all day): Event offsite [the user declined] [happening now]");
  EXPECT_EQ(memory_tools::calendar_line(standup, midnight + 16 * kHour),
            "- 14 Jun 22:00 to 16:00: Event standup -- with Bo Chen (video call) [already over]");
  EXPECT_EQ(memory_tools::calendar_line(standup, midnight - 3 * kHour),
            "- 14 Jun 22:00 to 16:00: Event standup -- with Bo Chen (video call)");
}

TEST_F(GoogleTools, CalendarDatesAreReadStrictly) {
  const int64_t june15 = *timeref::local_time_on({2025, 6, 15}, 9, 0);
  storage::upsert_gcal_event(db, event("a", june15, june15 + kHour));
  storage::upsert_gcal_event(db, event("b", june15 + 2 * kDay, june15 + 2 * kDay + kHour));
  const std::string event_a = "- 15 Jun 09:00 to 10:00: Event a [already over]";
  const std::string today = "Google Calendar, 2025-06-15 to 2025-06-15:\n" + event_a;
  struct Case {
    json args;
    std::string want;
  } cases[] = {
      {{{"start_date", "2025-02-30"}}, today},
      {{{"start_date", "2025-02-03x"}}, today},
      {{{"start_date", 20250615}}, today},
      {{{"start_date", " 2025-06-15 "}, {"end_date", "2025-06-17"}},
       "Google Calendar, 2025-06-15 to 2025-06-17:\n" + event_a + "\n- 17 Jun 09:00 to 10:00: Event b"},
      {{{"start_date", "2025-06-17"}, {"end_date", "2025-06-15"}},
       "Google Calendar, 2025-06-17 to 2025-06-17:\n- 17 Jun 09:00 to 10:00: Event b"},
      {{{"start_date", "2025-06-15"}, {"end_date", "2025-06-31"}}, today},
      {{{"start_date", "9999-12-31"}}, "That isn't a date range Quillet can read."},
  };
  for (const auto& c : cases) EXPECT_EQ(calendar(c.args), c.want) << c.args.dump();
  // Nothing in the window: worded by the connection.
  EXPECT_EQ(calendar({{"start_date", "2025-07-01"}, {"end_date", "2025-07-02"}}),
            "Google Calendar isn't connected to Quillet. The user can connect it in Settings › Connections › Google "
            "apps.");
  signed_in();
  EXPECT_EQ(calendar({{"start_date", "2025-07-01"}, {"end_date", "2025-07-02"}}),
            "Nothing on the calendar from 2025-07-01 to 2025-07-02.");
}

TEST_F(GoogleTools, CalendarListsTheFirstSixtyEvents) {
  const int64_t start = *timeref::local_time_on({2025, 6, 15}, 0, 0);
  for (int i = 0; i < 61; ++i)
    storage::upsert_gcal_event(db, event(fmt::format("{:02}", i), start + i * 60'000, start + i * 60'000 + 1));
  const std::string got = calendar(json::object());
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 60) << got;
  EXPECT_NE(got.find("Event 59"), std::string::npos);
  EXPECT_EQ(got.find("Event 60"), std::string::npos);
}

// ---- Contacts ----

TEST_F(GoogleTools, ContactsCountsQueriesAndFamilyNotes) {
  EXPECT_EQ(memory_tools::contacts(db, json::object()),
            "Google Contacts isn't connected to Quillet. The user can connect it in Settings › Connections › Google "
            "apps.");
  signed_in();
  EXPECT_EQ(memory_tools::contacts(db, json::object()), "No contacts have been read from Google yet.");
  storage::upsert_gcontact(db, "people/1", "Kim Park", "kim.park@example.org\nkim@work.example", "", "Acme", "", "",
                           false);
  storage::upsert_gcontact(db, "people/2", "Axb Lin", "axb@example.org", "", "", "", "", false);
  storage::upsert_gcontact(db, "other/1", "Lou", "lou@example.org", "", "", "", "", true);
  const std::string head =
      "Google Contacts: 2 saved, plus 1 people the user emailed but never saved (\"other contacts\").";
  // The underscore is taken literally, not as any one character.
  EXPECT_EQ(memory_tools::contacts(db, {{"query", " a_b "}}), head + "\nNobody matches \"a_b\".");
  std::vector<std::string> asked;
  auto note = [&](std::string_view email) -> std::optional<std::string> {
    asked.emplace_back(email);
    if (email == "kim.park@example.org") return "the address carries the user's family name \"park\"";
    return std::nullopt;
  };
  const auto kims = storage::gcontact_search(db, "kim", 25).lines;
  ASSERT_EQ(kims.size(), 1u);
  const std::string line = kims.front();
  EXPECT_EQ(memory_tools::contacts(db, {{"query", "kim"}}, note),
            head + "\nMatching \"kim\":\n" + line + " (the address carries the user's family name \"park\")");
  EXPECT_EQ(asked, (std::vector<std::string>{"kim.park@example.org"})) << "only the first address of a line";
  const std::string all = memory_tools::contacts(db, json::object());
  EXPECT_EQ(all.rfind(head + "\nSome of them:\n", 0), 0u) << all;
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 4) << all;
}

// ---- Documents ----

void drive_file(const storage::Storage& db, const std::string& id, const std::string& name, const std::string& mime,
                int64_t modified, const std::string& text = "", const std::string& owners = "") {
  storage::google::GdriveFile f;
  f.id = id;
  f.name = name;
  f.mime = "application/vnd.google-apps." + mime;
  f.modified_ms = modified;
  f.owners = owners;
  f.text = text;
  storage::upsert_gdrive_file(db, f);
}

TEST_F(GoogleTools, DocumentsOneGivesItsTextMoreGiveAList) {
  const std::string emoji = "\xF0\x9F\x9A\x80";  // one character of four bytes
  drive_file(db, "d1", "Atlas plan", "document", kT0 - kDay, std::string(11'999, 'p') + emoji + "rest", "Ann Lee");
  drive_file(db, "d2", "Atlas budget", "spreadsheet", kT0 - 2 * kDay);
  drive_file(db, "d3", "100% done", "presentation", kT0 - 3 * kDay, " \n ");
  drive_file(db, "d4", "100 percent", "document", kT0 - 4 * kDay);
  EXPECT_EQ(memory_tools::documents(db, {{"name", " atlas plan "}}),
            "Google Doc: Atlas plan (last edited 14 Jun, owned by Ann Lee)\n\n" + std::string(11'999, 'p') + emoji);
  EXPECT_EQ(memory_tools::documents(db, {{"name", "atlas"}}),
            "2 Google Docs, Sheets and Slides named like \"atlas\" edited in the last six months (Quillet reads Drive "
            "back that far):\n- Atlas plan (Google Doc, last edited 14 Jun, owned by Ann Lee)\n"
            "- Atlas budget (Google Sheet, last edited 13 Jun)");
  // "%" is a literal character in the name, and a blank text is said so.
  EXPECT_EQ(memory_tools::documents(db, {{"name", "%"}}),
            "Google Slides: 100% done (last edited 12 Jun)\n\n(Quillet couldn't read its text.)");
  struct Case {
    json kind;
    std::string want_start;
  } cases[] = {
      {"docs", "2 Google Docs edited"},
      {"sheets", "1 Google Sheets edited"},
      {"slides", "1 Google Slides presentations edited"},
      {" docs", "4 Google Docs, Sheets and Slides edited"},
      {json(), "4 Google Docs, Sheets and Slides edited"},
  };
  for (const auto& c : cases) {
    json args = json::object();
    if (!c.kind.is_null()) args["kind"] = c.kind;
    EXPECT_EQ(memory_tools::documents(db, args).rfind(c.want_start, 0), 0u) << c.kind.dump();
  }
  EXPECT_EQ(memory_tools::documents(db, {{"kind", "sheets"}, {"name", "plan"}}),
            "Google Drive isn't connected to Quillet. The user can connect it in Settings › Connections › Google "
            "apps.");
  signed_in();
  EXPECT_EQ(memory_tools::documents(db, {{"kind", "sheets"}, {"name", "plan"}}),
            "No Google Sheets named like \"plan\" edited in the last six months.");
}

TEST_F(GoogleTools, DocumentTextIsMadeValidBeforeItIsCut) {
  // A character broken off after its first two bytes stands as U+FFFD,
  // counted as one character, never as stray bytes.
  drive_file(db, "b1", "Broken", "document", kT0 - kDay, std::string(11'999, 'b') + "\xF0\x9F" + "more");
  const std::string got = memory_tools::documents(db, {{"name", "Broken"}});
  EXPECT_TRUE(text::is_valid_utf8(got));
  EXPECT_EQ(got, "Google Doc: Broken (last edited 14 Jun)\n\n" + std::string(11'999, 'b') + "\xEF\xBF\xBD");
}

TEST_F(GoogleTools, DocumentsListTheNewestFortyOfMore) {
  for (int i = 0; i < 45; ++i) drive_file(db, fmt::format("f{}", i), fmt::format("Notes {}", i), "document", kT0 - i * kHour);
  const std::string got = memory_tools::documents(db, {{"name", "notes"}});
  EXPECT_EQ(got.rfind("45 Google Docs, Sheets and Slides named like \"notes\" edited in the last six months (Quillet "
                      "reads Drive back that far); the newest 40:\n- Notes 0 (",
                      0),
            0u)
      << got;
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 40);
}

}  // namespace
