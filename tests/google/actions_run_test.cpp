// Carrying out approved cards against the Google fake: confirming from a
// window and by voice, mail with its MIME and budget, calendar writes,
// documents and sheets, and writes that must happen once.
#include <gtest/gtest.h>

#include <thread>
#include <type_traits>

#include "core/action_cards.h"
#include "core/log.h"
#include "google/actions_cards.h"
#include "google/actions_confirm.h"
#include "google/actions_run.h"
#include "google/google_sync.h"
#include "platform/clipboard.h"
#include "platform/url_opener.h"
#include "storage/google/google.h"
#include "tests/app/xvfb.h"
#include "tests/google/google_fixture.h"

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using actions::PendingAction;

static_assert(!std::is_constructible_v<actions::Approval, std::string, actions::Approval::Via, int64_t>);
static_assert(!std::is_default_constructible_v<actions::Approval>);

class CarryOut : public google_test::GoogleTest {
 protected:
  CarryOut() {
    auto t = fake.table();
    t.google_docs_api = t.google_sheets_api = fake.base();
    t.google_docs_web = "https://docs.test";
    t.google_sheets_web = "https://sheets.test";
    t.gmail_web = "https://mail.test";
    endpoints::set(t);
    actions::clear_cards_for_tests();
    url_opener::set_opener([this](const std::string& url) -> Result<void> {
      opened.push_back(url);
      if (open_fails) return fail("no browser");
      return {};
    });
  }
  ~CarryOut() override {
    url_opener::set_opener({});
    actions::clear_cards_for_tests();
  }
  void SetUp() override {
    google_test::GoogleTest::SetUp();
    if (IsSkipped()) return;
    connect_google("openid email gmail.readonly gmail.send gmail.compose calendar.events contacts.readonly drive.readonly");
  }
  PendingAction card(const std::string& kind, ojson payload, bool unasked = false, const std::string& preview = "P") {
    auto c = actions::new_card(std::string("chat-1"), kind, kind + " card", preview, std::move(payload), unasked);
    actions::remember_card(c);
    return c;
  }
  Result<PendingAction> confirm(const PendingAction& c, std::optional<std::string> choice = std::nullopt) {
    return actions::confirm(app, c.id, choice, std::nullopt);
  }
  json writes() { return fake.call("/_writes"); }
  json writes_to(const std::string& path) {
    json out = json::array();
    for (const auto& w : writes())
      if (w.value("path", "") == path) out.push_back(w);
    return out;
  }
  json mails() {
    json out = json::array();
    for (const auto& w : writes())
      if (w.contains("kind")) out.push_back(w);
    return out;
  }
  static ojson mail(ojson extra = ojson::object()) {
    ojson p = {{"to", {"bo@example.com"}}, {"subject", "Plan"}, {"body", "Hello Bo"}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return p;
  }

  std::vector<std::string> opened;
  bool open_fails = false;
};

// ---- Confirming from a window ----

TEST_F(CarryOut, ConfirmRunsOnceAndSettlesTheCard) {
  auto c = card("email", mail());
  vlog::Capture cap;
  auto done = confirm(c);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->state, "done");
  EXPECT_EQ(done->result, "Sent.");
  EXPECT_EQ(done->link, "https://mail.test/mail/u/0/#sent/t1");
  // The card's title is the user's mail: only its length is logged, and
  // the outcome is the one line the carrying-out prints.
  EXPECT_EQ(cap.text(), "[actions] email done: <10 bytes withheld>\n");
  auto events = app.taken_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].starts_with("action-changed {\"id\":\"" + c.id + "\"")) << events[0];

  // A second tap returns the done card: nothing more is sent, no event.
  auto again = confirm(c);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->state, "done");
  EXPECT_EQ(mails().size(), 1u);
  EXPECT_TRUE(app.taken_events().empty());
}

TEST_F(CarryOut, ConfirmRefusals) {
  auto c = card("email", mail());
  auto r = actions::confirm(app, "never-made", std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "That card has expired. Ask Nimbo again.");
  // "Draft" with a capital would send: only the buttons' words run.
  for (const char* choice : {"Draft", "", "save"}) {
    auto refused = confirm(c, std::string(choice));
    ASSERT_FALSE(refused) << choice;
    EXPECT_EQ(refused.error(), "Choose Send or Save as draft.");
  }
  // A tap on a version the user did not see runs nothing.
  auto edited = actions::edit(app, c.id, json{{"subject", "New plan"}});
  ASSERT_TRUE(edited) << edited.error();
  auto stale = actions::confirm(app, c.id, std::nullopt, 0);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "This card just changed -- look at it again.");
  EXPECT_EQ(actions::card(c.id)->state, "proposed");
  EXPECT_TRUE(mails().empty());
  auto fresh = actions::confirm(app, c.id, std::string("draft"), 1);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->result, "Saved as a draft in Gmail.");
  EXPECT_EQ(mails()[0]["subject"], "New plan");
}

TEST_F(CarryOut, RevisionRisesWithEachChangeAndReadsZeroWhenMissing) {
  auto c = card("email", mail());
  EXPECT_EQ(c.revision, 0);
  std::vector<PendingAction> told;
  actions::set_card_changed([&told](const PendingAction& changed) { told.push_back(changed); });
  auto revised = c;
  revised.preview = "newer";
  actions::replace_proposed(revised);
  actions::set_card_changed({});
  EXPECT_EQ(actions::card(c.id)->revision, 1);
  // The windows hear of the new version, so a tap cannot send the old one.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].preview, "newer");
  EXPECT_EQ(told[0].revision, 1);
  auto edited = actions::edit(app, c.id, json{{"subject", "Other"}});
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->revision, 2);
  auto j = json(actions::card_json(*edited));
  EXPECT_EQ(j["revision"], 2);
  j.erase("revision");
  EXPECT_EQ(actions::read_card(j)->revision, 0);
}

TEST_F(CarryOut, FailedRunKeepsLinkAndCanBeConfirmedAgain) {
  auto c = card("doc", {{"title", "Notes"}, {"content", "x"}});
  actions::with_card(c.id, [](PendingAction* p) { p->link = "https://old.test"; });
  fake.script("/v1/documents", {{400, R"({"error":{"code":400,"message":"Bad title"}})"}});
  auto failed = confirm(c);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->state, "failed");
  EXPECT_EQ(failed->result, "Google said 400: Bad title");
  EXPECT_EQ(failed->link, "https://old.test");
  auto done = confirm(c);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, "done");
  EXPECT_EQ(done->result, "Created in your Google Docs.");
  EXPECT_EQ(done->link, "https://docs.test/document/d/doc1/edit");
}

TEST_F(CarryOut, UnknownKindsAreRefused) {
  for (const char* kind : {"deck", "Event"}) {
    auto r = confirm(card(kind, ojson::object()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, "failed");
    EXPECT_EQ(r->result, std::string("Quillet can't do ") + kind + ".");
  }
}

// ---- Once only ----

TEST_F(CarryOut, ServerErrorOnSendIsNotRetried) {
  fake.script("/gmail/v1/users/me/messages/send", {{500, R"({"error":{"code":500,"message":"Backend Error"}})"}});
  auto r = confirm(card("email", mail()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, "failed");
  EXPECT_EQ(r->result, "Google said 500: Backend Error It may have gone through; check before trying again.");
  EXPECT_EQ(fake.requests_to("/gmail/v1/users/me/messages/send").size(), 1u);
}

TEST_F(CarryOut, RateLimitIsRetriedBecauseGoogleDidNothing) {
  fake.script("/gmail/v1/users/me/messages/send", {{429, R"({"error":{"code":429,"message":"slow"}})"}});
  auto r = confirm(card("email", mail()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, "done") << r->result.value_or("");
  EXPECT_EQ(mails().size(), 1u);
}

TEST_F(CarryOut, TwoConcurrentConfirmsSendOnce) {
  auto c = card("email", mail());
  Result<PendingAction> a = fail("unset"), b = fail("unset");
  std::thread t1([&] { a = confirm(c); });
  std::thread t2([&] { b = confirm(c); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(fake.requests_to("/gmail/v1/users/me/messages/send").size(), 1u);
  EXPECT_EQ(actions::card(c.id)->state, "done");
}

TEST_F(CarryOut, RunningCardOutlivesTheLimit) {
  auto c = card("email", mail());
  // Cards pile up while the send is in flight: the sender's hook runs
  // after Google accepted the message and before the outcome is recorded.
  actions::set_run_hooks({.build_deck = {}, .sent_mail = [](const storage::Storage&, std::string_view) {
                            for (size_t i = 0; i < actions::kMaxCards; ++i)
                              actions::remember_card(actions::new_card(std::nullopt, "doc", "t", "p", ojson::object(), false));
                          }});
  auto r = confirm(c);
  actions::set_run_hooks({});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->state, "done");
  EXPECT_EQ(actions::cards_where([](const PendingAction&) { return true; }).size(), actions::kMaxCards);
  // Once settled it is an ordinary card again: the next one pushes it out.
  actions::remember_card(actions::new_card(std::nullopt, "doc", "t", "p", ojson::object(), false));
  EXPECT_FALSE(actions::card(c.id));
}

// ---- Mail ----

TEST_F(CarryOut, MailHeadersAndThreading) {
  fake.state({{"messages",
               {{"g1", {{"id", "g1"}, {"threadId", "th9"},
                        {"payload", {{"headers", {{{"name", "message-id"}, {"value", "<a@x>"}}}}}}}}}}});
  auto r = confirm(card("email", mail({{"subject", "Café\nBcc: eve@x"}, {"body", std::string(200, 'b')},
                                       {"thread", {{"thread_id", "th9"}, {"message_id", "g1"}}}})),
                   std::string("draft"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, "Saved as a draft in Gmail.");
  EXPECT_EQ(r->link, "https://mail.test/mail/u/0/#drafts?compose=dm1");
  auto m = mails().at(0);
  EXPECT_EQ(m["kind"], "draft");
  EXPECT_EQ(m["threadId"], "th9");
  EXPECT_EQ(m["subject"], "Café Bcc: eve@x");
  EXPECT_TRUE(m["raw_subject"].get<std::string>().starts_with("=?UTF-8?B?"));
  EXPECT_EQ(m["in_reply_to"], "<a@x>");
  EXPECT_EQ(m["references"], "<a@x>");
  EXPECT_EQ(m["headers"], json({"To", "Subject", "In-Reply-To", "References", "MIME-Version", "Content-Type",
                                "Content-Transfer-Encoding"}));
  EXPECT_EQ(m["text"], std::string(200, 'b'));
  EXPECT_EQ(m["max_line"], 76);
  EXPECT_FALSE(m["upload"]);
}

TEST_F(CarryOut, MailHeaderHelpers) {
  EXPECT_EQ(actions::mime_header_text("Plain"), "Plain");
  EXPECT_EQ(actions::mime_header_text("é"), "=?UTF-8?B?w6k=?=");
  EXPECT_EQ(actions::base64_standard("\xfb\xff"), "+/8=");
  json msg = {{"payload", {{"headers", {{{"name", "REFERENCES"}, {"value", "<r@x>"}}}}}}};
  EXPECT_EQ(actions::message_header(msg, "References"), "<r@x>");
  EXPECT_FALSE(actions::message_header(msg, "Message-ID"));
}

TEST_F(CarryOut, AttachmentsFromDrive) {
  fake.state({{"exports", {{"doc1", "%PDF-plan"}, {"doc2", "%PDF-report"}}}, {"drive_bytes", {{"bin1", 200}}}});
  auto r = confirm(card("email", mail({{"attach",
                                        {{{"id", "doc1"}, {"name", "Plan"}, {"mime", "application/vnd.google-apps.document"}},
                                         {{"id", "doc2"}, {"name", "REPORT.PDF"},
                                          {"mime", "application/vnd.google-apps.spreadsheet"}},
                                         {{"name", "no id"}},
                                         {{"id", "bin1"}, {"name", "a\"b\x01.bin"}}}},
                                       {"thread", {{"thread_id", "th2"}}}})));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->state, "done") << r->result.value_or("");
  EXPECT_EQ(r->link, "https://mail.test/mail/u/0/#sent/th2");
  auto m = mails().at(0);
  EXPECT_TRUE(m["upload"]);
  EXPECT_EQ(m["upload_type"], "multipart");
  EXPECT_EQ(m["threadId"], "th2");
  EXPECT_EQ(m["text"], "Hello Bo");
  ASSERT_EQ(m["attachments"].size(), 3u);
  EXPECT_EQ(m["attachments"][0], json({{"name", "Plan.pdf"}, {"type", "application/pdf"}, {"size", 9}, {"head", "%PDF-plan"}}));
  EXPECT_EQ(m["attachments"][1]["name"], "REPORT.PDF");
  EXPECT_EQ(m["attachments"][2]["name"], "a'b .bin");
  EXPECT_EQ(m["attachments"][2]["type"], "application/octet-stream");
  EXPECT_EQ(m["attachments"][2]["size"], 200);
  EXPECT_EQ(m["max_line"], 76);
}

TEST_F(CarryOut, AttachmentBudget) {
  const int64_t budget = actions::kMailAttachBudget;
  fake.state({{"drive_bytes", {{"exact", budget}, {"one", 1}, {"huge", 100LL << 20}}}});
  auto exact = confirm(card("email", mail({{"attach", {{{"id", "exact"}, {"name", "a.bin"}}}}})));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->state, "done") << exact->result.value_or("");
  EXPECT_EQ(mails().at(0)["attachments"][0]["size"], budget);

  const std::string too_big =
      "The files are too big to send by email together (over 18 MB). Remove one in the panel and try again.";
  fake.reset();
  auto over = confirm(card("email", mail({{"attach", {{{"id", "exact"}, {"name", "a"}}, {{"id", "one"}, {"name", "b"}}}}})));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->result, too_big);
  auto huge = confirm(card("email", mail({{"attach", {{{"id", "huge"}, {"name", "big"}}}}})));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->result, too_big);
  EXPECT_TRUE(mails().empty());
  EXPECT_TRUE(fake.requests_to("/upload/gmail/v1/users/me/messages/send").empty());
}

TEST_F(CarryOut, MailWithoutGmail) {
  google_test::GoogleTest::clear_keyring();
  auto asked = confirm(card("email", mail()));
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->result, "Google isn't connected. Connect it in Settings › Connections › Google apps.");
  auto offered = confirm(card("email", mail({{"subject", "A&B"}, {"attach", {{{"id", "f"}}}}}), true));
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->result, "Opened in Gmail, written and ready to send there. Attach the files there.");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://mail.test/mail/?view=cm&fs=1&to=bo%40example.com&su=A%26B&body=Hello%20Bo");
  auto nobody = confirm(card("email", mail({{"to", {1, 2}}})));
  EXPECT_EQ(nobody->result, "Add who it goes to first.");
}

TEST_F(CarryOut, RecipientsAreCheckedAgainBeforeTheHeaders) {
  auto r = confirm(card("email", mail({{"to", {"bo@example.com", "x@y\r\nBcc: eve@example.com"}}})));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, "failed");
  EXPECT_EQ(r->result, "Check who it goes to: x@y  Bcc: eve@example.com isn't an e-mail address.");
  EXPECT_TRUE(mails().empty());
  // A name beside an address is sent as the user wrote it.
  auto named = confirm(card("email", mail({{"to", {"Bo Lee <bo@example.com>", "al@example.com"}}})));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->state, "done") << named->result.value_or("");
  ASSERT_EQ(mails().size(), 1u);
  EXPECT_EQ(mails()[0]["to"], "Bo Lee <bo@example.com>, al@example.com");
}

// ---- Calendar ----

TEST_F(CarryOut, CreateEvent) {
  auto c = card("event", {{"title", "Sync"}, {"start", "2025-06-16T10:00:00+01:00"}, {"end", "2025-06-16T10:30:00+01:00"},
                          {"attendees", ojson::array()}, {"video", true}});
  auto r = confirm(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, "Added to your Google Calendar.");
  EXPECT_EQ(r->link, "https://calendar.test/ev1");
  auto w = writes().at(0);
  EXPECT_EQ(w["query"], json({{"sendUpdates", "all"}, {"conferenceDataVersion", "1"}}));
  EXPECT_EQ(w["body"]["attendees"], json::array());
  EXPECT_EQ(w["body"]["conferenceData"]["createRequest"]["requestId"], c.id);
  EXPECT_TRUE(storage::gcal_event(db, "primary|ev1").has_value());

  auto plain = confirm(card("event", {{"title", "Solo"}}));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(writes().at(1)["body"].contains("conferenceData"));
  EXPECT_EQ(writes().at(1)["body"]["attendees"], json::array());
}

TEST_F(CarryOut, CancelStopsAtTheFirstFailure) {
  auto ev = [](const char* id) { return json{{"id", id}, {"summary", id}, {"start", {{"dateTime", "2025-06-16T10:00:00Z"}}},
                                             {"end", {{"dateTime", "2025-06-16T11:00:00Z"}}}}; };
  fake.state({{"events", {{"ann@example.com", {ev("e1"), ev("e2"), ev("e3")}}}}});
  for (const char* id : {"e1", "e2", "e3"})
    storage::upsert_gcal_event(db, *google_sync::parse_event("ann@example.com", ev(id)));
  // Entries carry the mirror's ids.
  auto entry = [](const char* id) {
    return ojson{{"id", std::string("ann@example.com|") + id}, {"calendar_id", "ann@example.com"}, {"title", id}};
  };
  fake.script("/calendar/v3/calendars/ann%40example.com/events/e2",
              {{400, R"({"error":{"code":400,"message":"No"}})"}});
  auto r = confirm(card("event_cancel", {{"events", {entry("e1"), entry("e2"), entry("e3")}}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, "failed");
  EXPECT_EQ(r->result, "Google said 400: No");
  EXPECT_FALSE(storage::gcal_event(db, "ann@example.com|e1"));
  EXPECT_TRUE(storage::gcal_event(db, "ann@example.com|e2"));
  EXPECT_TRUE(storage::gcal_event(db, "ann@example.com|e3"));
  json deletes = json::array();
  for (const auto& q : fake.requests())
    if (q["method"] == "DELETE") deletes.push_back(q["path"]);
  EXPECT_EQ(deletes, json({"/calendar/v3/calendars/ann%40example.com/events/e1",
                           "/calendar/v3/calendars/ann%40example.com/events/e2"}));

  // Already gone on Google counts as cancelled; a skipped entry counts.
  fake.state({{"gone", {"e2"}}});
  auto again = confirm(card("event_cancel", {{"events", {entry("e2"), {{"id", "ann@example.com|e3"}}}}}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->result, "2 events cancelled on your Google Calendar.");
  EXPECT_FALSE(storage::gcal_event(db, "ann@example.com|e2"));
  auto none = confirm(card("event_cancel", ojson::object()));
  EXPECT_EQ(none->result, "0 events cancelled on your Google Calendar.");
}

TEST_F(CarryOut, MoveEvent) {
  EXPECT_EQ(confirm(card("event_move", {{"events", ojson::array()}}))->result, "Nothing to move.");
  fake.state({{"events", {{"primary", {{{"id", "m1"}, {"summary", "Talk"}, {"start", {{"dateTime", "2025-06-16T10:00:00Z"}}},
                                         {"end", {{"dateTime", "2025-06-16T11:00:00Z"}}}}}}}}});
  auto r = confirm(card("event_move", {{"events", {{{"id", "primary|m1"}, {"calendar_id", "primary"}}}},
                                       {"start", "2025-06-17T09:00:00Z"}, {"end", "2025-06-17T10:00:00Z"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, "Moved on your Google Calendar.");
  EXPECT_EQ(r->link, "https://calendar.test/m1");
  auto stored = storage::gcal_event(db, "primary|m1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->start_ms, 1750150800000);
  EXPECT_EQ(writes().at(0)["body"], json({{"start", {{"dateTime", "2025-06-17T09:00:00Z"}}},
                                          {"end", {{"dateTime", "2025-06-17T10:00:00Z"}}}}));
}

// ---- Documents and sheets ----

TEST_F(CarryOut, DocumentWithEmptyContentStillInserts) {
  auto r = confirm(card("doc", {{"title", "Empty"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, "Created in your Google Docs.");
  auto inserts = writes_to("/v1/documents/doc1:batchUpdate");
  ASSERT_EQ(inserts.size(), 1u);
  EXPECT_EQ(inserts[0]["body"]["requests"][0]["insertText"], json({{"location", {{"index", 1}}}, {"text", ""}}));
}

// A create whose reply names no new file fails the card with its exact
// text, and nothing more is sent to a file that cannot be addressed.
TEST_F(CarryOut, ACreateWithoutTheNewIdFailsTheCard) {
  fake.state({{"no_new_ids", true}});
  const std::pair<const char*, const char*> cases[] = {{"doc", "Google didn't return the new document"},
                                                      {"sheet", "Google didn't return the new sheet"}};
  for (const auto& [kind, error] : cases) {
    ojson payload = {{"title", "T"}, {"content", "x"}, {"tabs", {{{"rows", {{"a"}}}}}}};
    auto r = confirm(card(kind, payload));
    ASSERT_TRUE(r) << kind;
    EXPECT_EQ(r->state, "failed") << kind;
    EXPECT_EQ(r->result, error) << kind;
  }
  ASSERT_EQ(writes().size(), 2u) << writes().dump();
  EXPECT_EQ(writes()[0]["path"], "/v1/documents");
  EXPECT_EQ(writes()[1]["path"], "/v4/spreadsheets");
}

TEST_F(CarryOut, SpreadsheetRangesAndFormats) {
  fake.state({{"sheets_returned", 1}});
  auto r = confirm(card("sheet", {{"title", "Plans"},
                                  {"tabs", {{{"name", "Q1's plan"}, {"rows", {{"a", 1}, {"b"}}}},
                                            {{"name", "Blank"}, {"rows", {ojson::array()}}}}}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, "Created in your Google Sheets.");
  EXPECT_EQ(r->link, "https://sheets.test/spreadsheets/d/sh1/edit");
  auto fill = writes_to("/v4/spreadsheets/sh1/values:batchUpdate").at(0)["body"];
  EXPECT_EQ(fill["valueInputOption"], "USER_ENTERED");
  EXPECT_EQ(fill["data"][0], json({{"range", "'Q1''s plan'!A1"}, {"values", {{"a", "1"}, {"b"}}}}));
  EXPECT_EQ(fill["data"][1]["range"], "'Blank'!A1");
  // Only the tabs Google listed a sheet for are formatted.
  auto format = writes_to("/v4/spreadsheets/sh1:batchUpdate").at(0)["body"]["requests"];
  ASSERT_EQ(format.size(), 3u);
  EXPECT_EQ(format[0]["repeatCell"]["range"]["sheetId"], 100);
  EXPECT_EQ(format[2]["autoResizeDimensions"]["dimensions"]["endIndex"], 2);

  fake.state({{"sheets_returned", 5}});
  auto blank = confirm(card("sheet", {{"tabs", {{{"rows", {ojson::array()}}}}}}));
  ASSERT_TRUE(blank);
  auto last = writes().back()["body"]["requests"];
  EXPECT_EQ(last[2]["autoResizeDimensions"]["dimensions"]["endIndex"], 0);
  EXPECT_EQ(actions::sheet_ids(json::parse(R"([{"properties":{"sheetId":0}},{"properties":{}},{"properties":{"sheetId":-1}},{"properties":{"sheetId":7}}])")),
            (std::vector<int64_t>{0, 7}));
}

// ---- Voice ----

// The voice carries out the card it names, not the newest of its kind, and
// only while that card is still proposed.
TEST_F(CarryOut, VoiceDraftsTheEmailItNames) {
  auto named = card("email", mail({{"subject", "New"}}), false, "To Bo\nSubject New\nHello");
  auto newer = card("email", mail({{"subject", "Old"}}));
  vlog::Capture cap;
  auto said = actions::confirm_by_voice(db, named.id);
  ASSERT_TRUE(said);
  EXPECT_EQ(*said, "DONE: Saved as a draft in Gmail. (email card). Subject New; Hello");
  EXPECT_EQ(cap.text(), "[actions] email done by voice: <10 bytes withheld>\n");
  EXPECT_EQ(actions::card(named.id)->state, "done");
  EXPECT_EQ(actions::card(newer.id)->state, "proposed");
  EXPECT_EQ(mails().at(0)["kind"], "draft");
  EXPECT_TRUE(app.taken_events().empty());
  EXPECT_FALSE(actions::confirm_by_voice(db, named.id)) << "a done card is not carried out again";
  EXPECT_FALSE(actions::confirm_by_voice(db, "never-made"));
  (void)actions::cancel_card(newer.id);
  EXPECT_FALSE(actions::confirm_by_voice(db, newer.id)) << "a withdrawn card stays withdrawn";
  EXPECT_EQ(mails().size(), 1u);
}

TEST_F(CarryOut, VoiceEventWithoutGuestsSaysSo) {
  auto focus = card("event", {{"title", "Focus"}, {"start", "2025-06-16T10:00:00Z"}, {"end", "2025-06-16T11:00:00Z"}},
                    false, "Focus");
  EXPECT_EQ(actions::confirm_by_voice(db, focus.id),
            "DONE: Added to your Google Calendar. (event card).  Nobody was invited, so no invite email and no Meet "
            "link went out; say so.");

  fake.script("/v1/documents", {{400, R"({"error":{"code":400,"message":"No"}})"}});
  auto doc = card("doc", ojson::object());
  EXPECT_EQ(actions::confirm_by_voice(db, doc.id), "FAILED, nothing was added: Google said 400: No");
  EXPECT_EQ(actions::card(doc.id)->state, "failed");
  EXPECT_EQ(actions::card(doc.id)->result, "Google said 400: No");
  EXPECT_FALSE(actions::card(doc.id)->link);
}

// ---- Messages for another app ----

TEST_F(CarryOut, MessageCopies) {
  EXPECT_EQ(actions::copy_message({{"text", "   "}}).error(), "Write the message first.");
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  clip::release_held_for_tests();
  unsetenv("DISPLAY");
  EXPECT_EQ(actions::copy_message({{"text", "hi"}}).error(),
            "couldn't copy it: there is no display to hold the clipboard");

  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", x.display().c_str(), 1);
  open_fails = true;
  auto linked = actions::copy_message({{"text", " see you at 5 "}, {"url", "https://chat.test/bo"}});
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->text, "Copied. Paste it in the chat to them and send.");
  EXPECT_EQ(linked->link, "https://chat.test/bo");
  // An ftp address is no page to open: the named app is tried instead,
  // and none by that name is installed.
  opened.clear();
  auto ftp = actions::copy_message({{"text", "see you at 5"}, {"url", "ftp://x"}, {"open_app", "No Such App"},
                                    {"app", "Signal"}, {"to", "Bo"}});
  ASSERT_TRUE(ftp);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(ftp->text, "Copied. Paste it in Signal to Bo and send.");
  EXPECT_FALSE(ftp->link);
  // The text is still served to another client after the call returned.
  auto reader = clip::open_x11();
  ASSERT_TRUE(reader) << reader.error();
  std::string pasted;
  for (const auto& [target, bytes] : (*reader)->snapshot().targets)
    if (target == "UTF8_STRING") pasted = bytes;
  EXPECT_EQ(pasted, "see you at 5");
  reader->reset();
  clip::release_held_for_tests();
  if (saved.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
