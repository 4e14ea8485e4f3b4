// The Google side against the stateful fake: token refresh, the request
// layer's retries, the Gmail, Calendar, Drive and Contacts steps, and the
// disconnect that forgets while a pass runs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <future>
#include <set>
#include <thread>

#include "google/gmail.h"
#include "google/google_api.h"
#include "google/google_sync.h"
#include "google_fixture.h"
#include "storage/events/events.h"
#include "storage/google/google.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "support/loopback_models.h"

namespace {

using namespace google_test;

json plain_message(const std::string& id, int64_t at, const std::string& body, json labels = json::array(),
                   const std::string& from = "Bob Stone <bob@example.org>") {
  return {{"id", id},
          {"threadId", "t-" + id},
          {"labelIds", labels},
          {"internalDate", std::to_string(at)},
          {"payload",
           {{"mimeType", "text/plain"},
            {"headers", {{{"name", "From"}, {"value", from}}, {{"name", "To"}, {"value", "ann@example.com"}},
                         {{"name", "Subject"}, {"value", "About " + id}}}},
            {"body", {{"data", google_auth::b64url_encode(body)}}}}}};
}

class GoogleSync : public GoogleTest {};

TEST_F(GoogleSync, RefreshesOnlyWithAMinuteOrLessLeft) {
  struct Case {
    int64_t left_ms;
    bool force;
    bool requests;
  } cases[] = {{61'000, false, false}, {60'000, false, true}, {3'600'000, true, true}};
  for (const auto& c : cases) {
    connect_google("openid", c.left_ms);
    fake.reset();
    auto token = google_auth::refresh(db, c.force);
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(fake.requests_to("/token").size(), c.requests ? 1u : 0u) << c.left_ms;
    EXPECT_EQ(*token == "acc-1", !c.requests);
  }
  // A refused refresh token: the description forms the sentence, and the
  // reply's error code alone says whether access is gone.
  const std::string trouble = "Google access was removed or expired. Connect again in Settings \u203a Connections.";
  struct Refused {
    const char* reply;
    const char* error;
    bool trouble;
  } refused[] = {
      // What Google sends for a revoked or expired grant.
      {R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
       "Google said 400 Bad Request: Token has been expired or revoked.", true},
      {R"({"error":"invalid_grant"})", "Google said 400 Bad Request: invalid_grant", true},
      // The words alone are no code.
      {R"({"error":"invalid_request","error_description":"not an invalid_grant"})",
       "Google said 400 Bad Request: not an invalid_grant", false},
      {R"({"error_description":"invalid_grant"})", "Google said 400 Bad Request: invalid_grant", false},
  };
  ASSERT_TRUE(google_auth::save({"", "gone", 0, "openid", "a@b.c"}));
  for (const auto& c : refused) {
    db.set_string_setting("google_trouble", "");
    fake.script("/token", {{400, c.reply}});
    auto got = google_auth::refresh(db, false);
    ASSERT_FALSE(got) << c.reply;
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(db.get_string_setting("google_trouble").value_or(""), c.trouble ? trouble : "") << c.reply;
  }
  // The stand-in's own refusal of an unknown refresh token, as Google words it.
  auto gone = google_auth::refresh(db, false);
  EXPECT_EQ(gone.error(), "Google said 400 Bad Request: Token has been expired or revoked.");
  EXPECT_EQ(db.get_string_setting("google_trouble").value_or(""), trouble);
}

// A refresh still on its way when the user connects again or disconnects
// neither marks the new sign-in as ended nor writes the old one back.
TEST_F(GoogleSync, ARefreshInFlightLeavesTheNewSignInAlone) {
  struct Case {
    const char* name;
    int status;
    const char* reply;
    bool connect_again;  // else disconnect
    const char* error;   // empty: the refresh returns an access token
  } cases[] = {
      {"refused, connected again", 400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
       true, "Google said 400 Bad Request: Token has been expired or revoked."},
      {"granted, connected again", 200, R"({"access_token":"acc-old","expires_in":3600})", true, ""},
      {"granted, disconnected", 200, R"({"access_token":"acc-old","expires_in":3600})", false,
       "Google apps aren't connected."},
  };
  for (const auto& c : cases) {
    connect_google("openid", 0);
    db.set_string_setting("google_trouble", "");
    fake.reset();
    fake.hold("/token", c.status, c.reply);
    auto on_its_way = std::async(std::launch::async, [this] { return google_auth::refresh(db, false); });
    while (fake.requests_to("/token").empty()) std::this_thread::yield();
    if (c.connect_again)
      ASSERT_TRUE(google_auth::save({"acc-2", "ref-2", clock.now_ms() + kHour, "openid", "ann@example.com"}));
    else
      google_auth::disconnect();
    fake.release();
    auto got = on_its_way.get();
    if (*c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, "acc-old") << c.name;
    }
    EXPECT_EQ(db.get_string_setting("google_trouble").value_or(""), "") << c.name;
    auto stored = google_auth::load();
    if (c.connect_again) {
      ASSERT_TRUE(stored) << c.name;
      EXPECT_EQ(stored->refresh_token, "ref-2") << c.name;
      EXPECT_EQ(stored->access_token, "acc-2") << c.name;
    } else {
      EXPECT_FALSE(stored) << c.name;
    }
  }
}

TEST_F(GoogleSync, RetriesWaitAndDoubleThenReport) {
  connect_google();
  const std::string path = "/gmail/v1/users/me/profile";
  const std::string url = fake.base() + path;
  const std::string long_body(300, 'z');
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> replies;
    int kind;  // 0 with_retry, 1 get_bytes, 2 request (PUT)
    std::vector<int64_t> waits;
    std::string error;  // empty: success
  } cases[] = {
      {"500 six times", std::vector<std::pair<int, std::string>>(6, {500, long_body}), 0,
       {2000, 4000, 8000, 16000, 32000}, "Google said 500: " + std::string(160, 'z')},
      {"429 four times", std::vector<std::pair<int, std::string>>(4, {429, long_body}), 1, {2000, 4000, 8000},
       "Google said 429: " + std::string(160, 'z')},
      {"403 rate limit", {{403, "rateLimitExceeded"}, {403, R"({"error":{"message":"Quota exceeded"}})"}}, 2, {2000, 4000}, ""},
      {"403 permission", {{403, R"({"error":{"message":"Insufficient Permission"}})"}}, 0, {},
       "Google said 403: Insufficient Permission"},
      {"401 then ok", {{401, "{}"}}, 0, {}, ""},
      {"401 twice", {{401, "{}"}, {401, R"({"error":{"message":"Invalid Credentials"}})"}}, 0, {},
       "Google said 401: Invalid Credentials"},
      {"five 429 then 401", {{429, ""}, {429, ""}, {429, ""}, {429, ""}, {429, ""}, {401, ""}}, 0,
       {2000, 4000, 8000, 16000, 32000}, "Google kept asking to slow down; the next sync carries on."},
      {"request excerpt", std::vector<std::pair<int, std::string>>(1, {400, long_body}), 2, {},
       "Google said 400: " + std::string(200, 'z')},
  };
  for (const auto& c : cases) {
    fake.reset();
    fake.script(path, c.replies);
    taken_waits();
    Result<std::string> got = fail("unset");
    if (c.kind == 0) got = google_sync::with_retry(db, url);
    if (c.kind == 1) got = google_sync::get_bytes_with_retry(db, url);
    if (c.kind == 2) {
      auto j = google_sync::request_with_retry(db, "PUT", url, json::object());
      got = j ? Result<std::string>(j->dump()) : Result<std::string>(fail("{}", j.error()));
    }
    EXPECT_EQ(taken_waits(), c.waits) << c.name;
    if (c.error.empty()) EXPECT_TRUE(got) << c.name << ": " << got.error();
    else EXPECT_EQ(got ? std::string("ok") : got.error(), c.error) << c.name;
  }
  // A lower-case method goes out as POST; a connection failure is not retried.
  fake.reset();
  ASSERT_TRUE(google_sync::request_with_retry(db, "put", url, json::object()));
  EXPECT_EQ(fake.requests_to(path).at(0)["method"], "POST");
  auto down = google_sync::with_retry(db, "http://127.0.0.1:1/x");
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().starts_with("couldn't reach Google: "));
  EXPECT_TRUE(taken_waits().empty());
}

TEST_F(GoogleSync, GmailPassesFileNewMailOnce) {
  connect_google();
  const int64_t now = clock.now_ms();
  fake.state({{"profile_history", 1234},
              {"messages",
               {{"m1", plain_message("m1", now - kHour, "Lunch on Friday?")},
                {"m2", plain_message("m2", now - 2 * kHour, "Deal!", {"SENT"}, "Ann <ann@example.com>")},
                {"m3", plain_message("m3", now - 3 * kHour, "Sale", {"CATEGORY_FORUMS"})},
                {"m4", plain_message("m4", now - 8 * kDay, "Old news")},
                {"m5", plain_message("m5", now - kHour, "   ")}}}});
  // First pass: the 30-day query; the profile's id is saved as text.
  auto first = google_sync::sync_gmail(db, "ann@example.com");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->starts_with("3 new email(s) taken, 2 left out")) << *first;
  auto q = fake.requests_to("/gmail/v1/users/me/messages").at(0)["query"]["q"];
  EXPECT_EQ(q, "newer_than:30d -in:spam -in:trash -category:promotions -category:social");
  EXPECT_EQ(db.get_string_setting("google_gmail_history_id"), "1234");
  EXPECT_EQ(taken_waits(), std::vector<int64_t>(5, 160));
  // The jobs: the old mail is only embedded; the user's own is outgoing.
  auto jobs = storage::claim_more_jobs_of_kind(db, "structure_event", 100, clock.now_ms() + kDay);
  ASSERT_EQ(jobs.size(), 2u);
  bool saw_outgoing = false;
  for (const auto& j : jobs) {
    auto p = json::parse(j.payload);
    if (p["messages"][0]["direction"] == "outgoing") {
      saw_outgoing = true;
      EXPECT_TRUE(p["messages"][0]["sender"].is_null());
    }
  }
  EXPECT_TRUE(saw_outgoing);
  EXPECT_EQ(storage::claim_more_jobs_of_kind(db, "embed_event", 100, clock.now_ms() + kDay).size(), 3u);
  EXPECT_EQ(storage::google_counts(db)["gmail"], 3);
  // The stored text opens with the thread's web address in the first mailbox.
  bool saw_lunch = false;
  for (const auto& e : storage::list_events(db, 10))
    if (e.window_title == "About m1 - Gmail") {
      saw_lunch = true;
      EXPECT_TRUE(e.content.starts_with("URL: " + fake.base() + "/mail/u/0/#all/t-m1\nFrom: ")) << e.content;
    }
  EXPECT_TRUE(saw_lunch);

  // 404 on the stored history id: the three-day query, and nothing is read twice.
  fake.reset();
  fake.state({{"history_404", true}});
  auto again = google_sync::sync_gmail(db, "ann@example.com");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->starts_with("0 new email(s) taken, 0 left out")) << *again;
  EXPECT_EQ(fake.requests_to("/gmail/v1/users/me/messages").at(0)["query"]["q"],
            "newer_than:3d -in:spam -in:trash -category:promotions -category:social");

  // A quiet history re-reads three days only when the newest mail is over 48 h old.
  fake.state({{"history_404", false}, {"history", json::array()}});
  struct Stale {
    int64_t age;
    bool rereads;
  } stale[] = {{2 * kDay, false}, {2 * kDay + 1, true}};
  const int64_t newest = *storage::newest_gmail_ts(db);
  for (const auto& s : stale) {
    fake.reset();
    clock.set_now_ms(newest + s.age);
    ASSERT_TRUE(google_sync::sync_gmail(db, "ann@example.com"));
    EXPECT_EQ(fake.requests_to("/gmail/v1/users/me/messages").size(), s.rereads ? 1u : 0u) << s.age;
  }
}

TEST_F(GoogleSync, GmailHistoryCapKeepsTheLastRecordRead) {
  connect_google();
  db.set_string_setting("google_gmail_history_id", "100");
  json history = json::array();
  for (int i = 0; i < 5001; ++i) history.push_back({{"id", std::to_string(200 + i)}});
  fake.state({{"history", history}, {"profile_history", "9999"}});
  ASSERT_TRUE(google_sync::sync_gmail(db, ""));
  EXPECT_EQ(fake.requests_to("/gmail/v1/users/me/history").size(), 10u);
  // Ten pages of 500 ended at record 5199 with one left: continue from there.
  EXPECT_EQ(db.get_string_setting("google_gmail_history_id"), "5199");
}

TEST_F(GoogleSync, GmailPartialPassKeepsTheOldHistoryId) {
  connect_google();
  db.set_string_setting("google_gmail_history_id", "77");
  const int64_t now = clock.now_ms();
  json history = json::array();
  for (const char* id : {"a", "b", "c"})
    history.push_back({{"id", "80"}, {"messagesAdded", {{{"message", {{"id", id}}}}}}});
  fake.state({{"history", history},
              {"messages", {{"a", plain_message("a", now, "one")}, {"b", plain_message("b", now, "two")}}}});
  fake.script("/gmail/v1/users/me/messages/c", std::vector<std::pair<int, std::string>>(6, {500, "down"}));
  fake.state({{"messages", {{"a", plain_message("a", now, "one")}, {"b", plain_message("b", now, "two")},
                            {"c", plain_message("c", now, "three")}}}});
  auto got = google_sync::sync_gmail(db, "");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "2 email(s) taken so far of 3; the rest on the next sync (Google said 500: down)");
  EXPECT_EQ(db.get_string_setting("google_gmail_history_id"), "77");
}

TEST_F(GoogleSync, RepliesNestedTooDeepAreUnreadable) {
  // A message whose parts nest 100,000 deep: reading them recurses per part.
  std::string parts;
  for (int i = 0; i < 100'000; ++i) parts += R"({"mimeType":"multipart/mixed","parts":[)";
  parts += R"({"mimeType":"text/plain","body":{"data":"aGk"}})";
  for (int i = 0; i < 100'000; ++i) parts += "]}";
  const std::string path = "/gmail/v1/users/me/messages/c";
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string outcome;
  } cases[] = {
      {"a message read by the sync",
       [&] {
         auto got = google_sync::sync_gmail(db, "");
         return got ? *got : got.error();
       },
       "1 email(s) taken so far of 2; the rest on the next sync (Google sent something unreadable: nested too deep)"},
      {"a write's reply",
       [&] {
         auto got = google_sync::request_with_retry(db, "PUT", fake.base() + path, json::object());
         return got ? got->dump() : got.error();
       },
       "{}"},
      {"a token refresh's reply",
       [&] {
         fake.script("/token", {{200, R"({"access_token":"acc-2","x":)" + parts + "}"}});
         auto got = google_auth::refresh(db, true);
         return got ? *got : got.error();
       },
       "Google sent something unreadable: nested too deep"},
  };
  const int64_t now = clock.now_ms();
  for (const auto& c : cases) {
    connect_google();
    db.set_string_setting("google_gmail_history_id", "77");
    fake.reset();
    fake.state({{"history", {{{"id", "80"}, {"messagesAdded", {{{"message", {{"id", "a"}}}}, {{"message", {{"id", "c"}}}}}}}}},
                {"messages", {{"a", plain_message("a", now, "one")}}}});
    fake.script(path, {{200, R"({"id":"c","payload":)" + parts + "}"}});
    EXPECT_EQ(c.run(), c.outcome) << c.name;
  }
}

TEST_F(GoogleSync, CalendarMirrorsSelectedCalendarsAndClosesGoneMeetings) {
  testsupport::LoopbackServer models;
  auto table = fake.table();
  table.openai = models.base_url();
  endpoints::set(table);
  connect_google();
  const int64_t now = clock.now_ms();
  auto at = [](int64_t ms) { return google_sync::utc_stamp(ms); };
  fake.state(
      {{"calendars",
        {{{"id", "primary@x"}, {"primary", true}},
         {{"id", "off@x"}, {"selected", false}, {"primary", true}},
         {{"id", "team@x"}, {"selected", true}},
         {{"id", "en#holiday@group"}, {"selected", true}}}},
       {"events",
        {{"primary@x",
          {{{"id", "e1"}, {"summary", "Standup"}, {"start", {{"dateTime", at(now + kHour)}}},
            {"end", {{"dateTime", at(now + 2 * kHour)}}}},
           {{"id", "e2"}, {"start", {{"date", "2030-01-02"}}}, {"end", {{"date", "2030-01-03"}}}},
           {{"id", "e3"}, {"status", "cancelled"}, {"start", {{"dateTime", at(now)}}}, {"end", {{"dateTime", at(now)}}}},
           {{"id", "e4"}, {"start", {{"dateTime", at(now - kDay)}}}}}},
         {"team@x", {{{"id", "t1"}, {"summary", "Sync"}, {"start", {{"dateTime", at(now - kHour)}}}, {"end", {{"x", 1}}}}}}}}});
  // A stored event of the primary calendar that Google no longer has.
  storage::google::GcalEvent stale;
  stale.id = "primary@x|gone";
  stale.calendar_id = "primary@x";
  stale.title = "Gone";
  stale.start_ms = now + kDay;
  stale.end_ms = now + kDay + kHour;
  storage::upsert_gcal_event(db, stale);
  auto got = google_sync::sync_calendar(db);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "3 events from 2 calendar(s), 2 coming up");
  EXPECT_FALSE(storage::gcal_event(db, "primary@x|gone"));
  auto all_day = storage::gcal_event(db, "primary@x|e2");
  ASSERT_TRUE(all_day);
  EXPECT_TRUE(all_day->all_day);
  EXPECT_EQ(all_day->title, "(No title)");
  EXPECT_EQ(storage::gcal_event(db, "team@x|t1")->end_ms - storage::gcal_event(db, "team@x|t1")->start_ms, 1'800'000);
  EXPECT_EQ(db.get_string_setting("google_calendar_backfilled"), "1");
  auto list = fake.requests_to("/calendar/v3/calendars/primary%40x/events");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["query"]["timeMin"], at(now - 180 * kDay));
  EXPECT_TRUE(fake.requests_to("/calendar/v3/calendars/off%40x/events").empty());
  EXPECT_TRUE(models.requests().empty()) << "no noted meeting, no model call";
}

TEST_F(GoogleSync, NotedMeetingsGoneFromTheCalendarAreClosed) {
  testsupport::LoopbackServer models;
  setenv("OPENAI_API_KEY", "sk-test", 1);
  auto table = fake.table();
  table.openai = models.base_url();
  endpoints::set(table);
  connect_google();
  const int64_t now = clock.now_ms();
  auto noted = [&](const std::string& what, int64_t deadline) {
    storage::NewTask t;
    t.description = what;
    t.source_app_name = "Google Calendar";
    t.source_snippet = what;
    t.deadline_ts = deadline;
    t.confidence = "high";
    t.at = now - 2 * kHour;
    return storage::insert_task_at(db, t).id;
  };
  const std::string alone = noted("Lunch with Cy", now + kDay);
  const std::string kept = noted("Crit with Bo", now + 2 * kDay);
  const std::string dropped = noted("Money chat", now + 3 * kDay);
  auto ev = [](const std::string& id, const std::string& title, int64_t start) {
    return json{{"id", id}, {"summary", title}, {"start", {{"dateTime", google_sync::utc_stamp(start)}}},
                {"end", {{"dateTime", google_sync::utc_stamp(start + kHour)}}}};
  };
  fake.state({{"calendars", {{{"id", "me"}, {"primary", true}}}},
              {"events", {{"me", {ev("a", "Design crit", now + 2 * kDay + 1'800'000), ev("b", "Budget", now + 3 * kDay)}}}}});
  nlohmann::json reply = {{"id", "x"},
                          {"choices", {{{"index", 0}, {"message", {{"role", "assistant"},
                                                                   {"content", json{{"still_on", {kept}}}.dump()}}}}}}};
  models.enqueue_for("meeting_on_calendar", testsupport::Reply::json(200, reply.dump()));
  auto got = google_sync::sync_calendar(db);
  unsetenv("OPENAI_API_KEY");
  ASSERT_TRUE(got) << got.error();
  std::set<std::string> open;
  for (const auto& t : storage::list_tasks(db))
    if (t.status == "open") open.insert(t.id);
  EXPECT_EQ(open, (std::set<std::string>{kept}));
  ASSERT_EQ(models.requests().size(), 1u);
  const std::string prompt = models.requests()[0].body;
  EXPECT_NE(prompt.find("NOTED " + kept), std::string::npos);
  EXPECT_NE(prompt.find("NOTED " + dropped), std::string::npos);
  EXPECT_EQ(prompt.find("NOTED " + alone), std::string::npos) << "no event near it: closed without asking";
}

TEST_F(GoogleSync, DriveAndContactsMirror) {
  connect_google();
  const int64_t now = clock.now_ms();
  fake.state({{"files",
               {{{"id", "d1"}, {"name", "Plan"}, {"mimeType", "application/vnd.google-apps.document"},
                 {"modifiedTime", google_sync::utc_stamp(now - kDay)}, {"owners", {{{"displayName", "Ann"}}}}},
                {{"id", "s1"}, {"mimeType", "application/vnd.google-apps.spreadsheet"},
                 {"modifiedTime", google_sync::utc_stamp(now - kDay)}},
                {{"id", "p1"}, {"name", "x.pdf"}, {"mimeType", "application/pdf"}},
                "not a file entry"}},
              {"exports", {{"d1", "the plan"}, {"s1", "a,b\n1,2"}}},
              {"connections",
               {{{"resourceName", "people/1"}, {"names", {{{"displayName", " Bob "}}}},
                 {"emailAddresses", {{{"value", "b@x.org"}}, {{"value", "bob@y.org"}}}},
                 {"birthdays", {{{"date", {{"month", 3}, {"day", 14}}}}}}},
                {{"resourceName", "people/2"}, {"phoneNumbers", {{{"value", "+1"}}}}},
                {{"resourceName", "people/3"}, {"emailAddresses", {{{"value", "c@x.org"}}}}}}}});
  auto drive = google_sync::sync_drive(db);
  ASSERT_TRUE(drive) << drive.error();
  EXPECT_EQ(*drive, "3 documents edited in the last 6 months, 2 read anew");
  EXPECT_EQ(storage::gdrive_file(db, "s1")->text, "a,b\n1,2");
  EXPECT_EQ(storage::gdrive_file(db, "s1")->name, "Untitled");
  EXPECT_EQ(fake.requests_to("/drive/v3/files/s1/export").at(0)["query"]["mimeType"], "text/csv");
  fake.reset();
  EXPECT_EQ(*google_sync::sync_drive(db), "3 documents edited in the last 6 months, 0 read anew");
  EXPECT_TRUE(fake.requests_to("/drive/v3/files/d1/export").empty());

  fake.script("/v1/otherContacts", {{403, R"({"error":{"message":"no permission"}})"}});
  auto contacts = google_sync::sync_contacts(db);
  ASSERT_TRUE(contacts) << contacts.error();
  EXPECT_EQ(*contacts, "2 contacts (other contacts skipped this time)");
  EXPECT_EQ(storage::google_counts(db)["contacts"], 2);
}

// With the admin's "google_apps" switch off nothing is synced, by the
// loop's passes or the window's button, and no connection is started.
TEST_F(GoogleSync, TheAdminsSwitchStopsSyncAndConnecting) {
  connect_google();
  fake.reset();
  (void)app.taken_events();
  db.set_string_setting("admin_features", R"({"google_apps":false})");
  EXPECT_EQ(google_sync::sync_all(app), std::vector<std::string>{"Google apps are switched off for this account."});
  google_sync::quick_pass(app);
  auto connected = google_sync::connect_google(app, db);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), "Google apps are switched off for this account.");
  EXPECT_TRUE(fake.requests().empty()) << fake.requests().dump();
  EXPECT_TRUE(app.taken_events().empty());
}

TEST_F(GoogleSync, DisconnectWithForgetStopsARunningPassWriting) {
  connect_google("openid gmail.readonly");
  const int64_t now = clock.now_ms();
  json messages;
  for (int i = 0; i < 3; ++i) messages["m" + std::to_string(i)] = plain_message("m" + std::to_string(i), now, "hi");
  fake.state({{"messages", messages}});
  // The pass pauses in its first wait; the disconnect happens then.
  std::promise<void> paused;
  std::promise<void> go;
  auto go_future = go.get_future().share();
  bool once = true;
  google_sync::set_sleeper([&](int64_t ms) {
    clock.advance_ms(ms);
    if (ms == 160 && once) {
      once = false;
      paused.set_value();
      go_future.wait();
    }
  });
  auto pass = std::async(std::launch::async, [&] {
    google_sync::SyncingGuard guard;
    return google_sync::sync_gmail(db, "");
  });
  paused.get_future().wait();
  std::thread releaser([&] {
    // Let the pass go on once the disconnect has raised the generation.
    while (google_sync::generation() == 0) std::this_thread::yield();
    go.set_value();
  });
  google_sync::disconnect_google(app, db, true);
  releaser.join();
  auto result = pass.get();
  EXPECT_FALSE(result) << "the pass stopped before writing";
  EXPECT_EQ(storage::google_counts(db)["gmail"], 0);
  EXPECT_FALSE(google_auth::load());
  EXPECT_EQ(db.get_string_setting("google_gmail_history_id").value_or(""), "");
}

}  // namespace
