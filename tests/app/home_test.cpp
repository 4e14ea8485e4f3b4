// The home feed over a real database with the clock and the time zone
// pinned: the relative labels, the chips and today's
// calendar, and the command that serves them.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>

#include <fmt/format.h>

#include "commands/home.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "core/timeref.h"
#include "google/google_auth.h"
#include "storage/google/google.h"
#include "tests/commands/command_fixture.h"

namespace {

using home::Suggestion;
constexpr int64_t kMin = 60'000, kHour = 3'600'000, kDay = 86'400'000;

TEST(HomeAgo, LabelsEachStepAtItsBoundary) {
  const int64_t now = 1'741'000'000'000;
  struct Case {
    int64_t d;
    const char* want;
  } cases[] = {
      {-5 * kMin, "just now"},       {0, "just now"},
      {2 * kMin - 1, "just now"},    {2 * kMin, "2 minutes ago"},
      {kHour - 1, "59 minutes ago"}, {kHour, "an hour ago"},
      {2 * kHour - 1, "an hour ago"}, {2 * kHour, "2 hours ago"},
      {kDay - 1, "23 hours ago"},    {kDay, "yesterday"},
      {2 * kDay - 1, "yesterday"},   {2 * kDay, "2 days ago"},
      {45 * kDay, "45 days ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(home::ago(now - c.d, now), c.want) << "d = " << c.d;
}

TEST(HomeGoogleApps, FollowTheLoginAndItsScopes) {
  google_auth::Tokens both{"at", "rt", 0,
                           "https://www.googleapis.com/auth/gmail.readonly https://www.googleapis.com/auth/calendar.readonly",
                           "me@example.org"};
  EXPECT_EQ(home::google_apps(both), (std::vector<std::string>{"calendar", "gmail"}));
  auto mail_only = both;
  mail_only.scope = "https://www.googleapis.com/auth/gmail.readonly https://www.googleapis.com/auth/drive.readonly";
  EXPECT_EQ(home::google_apps(mail_only), (std::vector<std::string>{"gmail"}));
  auto no_refresh = both;
  no_refresh.refresh_token.clear();
  EXPECT_TRUE(home::google_apps(no_refresh).empty());
  EXPECT_TRUE(home::google_apps(std::nullopt).empty());
}

class HomeFeedTest : public command_test::CommandFixture {
 public:
  vclock::ManualClock clock;
  int64_t now = 0;
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // Tuesday 11 March 2025, 10:00 in Berlin.
    now = *timeref::local_time_on({2025, 3, 11}, 10, 0);
    clock.set_now_ms(now);
    vclock::install(&clock);
  }
  void TearDown() override {
    vclock::install(nullptr);
    unsetenv("TZ");
    tzset();
  }
  void exec(const std::string& sql) {
    auto guard = db_lock::lock(db->db());
    char* err = nullptr;
    int rc = sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, &err);
    std::string m = err ? err : "";
    sqlite3_free(err);
    ASSERT_EQ(rc, SQLITE_OK) << m << " in: " << sql;
  }
  int64_t at(int days, uint32_t hour, uint32_t minute) {
    auto date = *timeref::date_of_day_number(timeref::day_number_of({2025, 3, 11}) + days);
    return *timeref::local_time_on(date, hour, minute);
  }
  storage::google::GcalEvent event(const std::string& id, int64_t start,
                                   std::string attendees = "Ann Lee <ann@lee.example> (accepted)\nMe <me@x.example> "
                                                           "(accepted) (self)") {
    storage::google::GcalEvent e;
    e.id = "primary|" + id;
    e.calendar_id = "primary";
    e.title = "Sync " + id;
    e.start_ms = start;
    e.end_ms = start + 30 * kMin;
    e.attendees = std::move(attendees);
    e.organizer = "Ann Lee <ann@lee.example>";
    return e;
  }
  void put(const storage::google::GcalEvent& e) { storage::upsert_gcal_event(*db, e); }
  // A loop row; `extra` sets more columns.
  void loop(const std::string& id, const std::string& extra, int64_t created_at, const std::string& app = "Slack") {
    exec(fmt::format("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, "
                     "updated_at) VALUES ('{0}', 'Loop {0}', '{1}', 'snippet', 'high', {2}, {2})",
                     id, app, created_at));
    if (!extra.empty()) exec(fmt::format("UPDATE tasks SET {} WHERE id = '{}'", extra, id));
  }
  void drive(const std::string& name, int64_t modified) {
    storage::google::GdriveFile f;
    f.id = "file-" + name;
    f.name = name;
    f.mime = "application/vnd.google-apps.document";
    f.modified_ms = modified;
    storage::upsert_gdrive_file(*db, f);
  }
};

const Suggestion kFocus{"What should I focus on today?", "Everything Quillet knows about your day", "memory"};
const Suggestion kYesterday{"What did I work on yesterday?", "Day", "memory"};
const Suggestion kAnnToday{"Prep me for 14:05 with Ann", "Google Calendar", "calendar"};

std::string show(const std::vector<Suggestion>& chips) {
  std::string out;
  for (const auto& c : chips) out += fmt::format("\n  {{{} | {} | {}}}", c.ask, c.why, c.source);
  return out;
}

TEST_F(HomeFeedTest, ChipsAndTodaysCalendarFollowTheStores) {
  struct Case {
    const char* name;
    std::function<void(HomeFeedTest&)> seed;
    std::vector<std::string> apps;
    std::vector<Suggestion> chips;
    std::vector<std::string> calendar;  // event ids, in order
  };
  const Case cases[] = {
      {"an empty database", [](HomeFeedTest&) {}, {}, {kFocus, kYesterday}, {}},
      {"a meeting at 14:05 today",
       [](HomeFeedTest& t) { t.put(t.event("a", t.at(0, 14, 5))); },
       {},
       {kAnnToday, kFocus, kYesterday},
       {"primary|a"}},
      {"the same meeting tomorrow",
       [](HomeFeedTest& t) { t.put(t.event("a", t.at(1, 14, 5))); },
       {},
       {{"Prep me for tomorrow 14:05 with Ann", "Google Calendar", "calendar"}, kFocus, kYesterday},
       {}},
      {"three days ahead",
       [](HomeFeedTest& t) { t.put(t.event("a", t.at(3, 14, 5))); },
       {},
       {{"Prep me for Friday 14:05 with Ann", "Google Calendar", "calendar"}, kFocus, kYesterday},
       {}},
      {"a meeting that began nine minutes ago",
       [](HomeFeedTest& t) { t.put(t.event("a", t.now - 9 * kMin)); },
       {},
       {{"Prep me for 09:51 with Ann", "Google Calendar", "calendar"}, kFocus, kYesterday},
       {"primary|a"}},
      {"a meeting that began eleven minutes ago",
       [](HomeFeedTest& t) { t.put(t.event("a", t.now - 11 * kMin)); },
       {},
       {kFocus, kYesterday},
       {"primary|a"}},
      {"declined, all-day and guest-less events",
       [](HomeFeedTest& t) {
         auto declined = t.event("declined", t.at(0, 11, 0));
         declined.my_response = "declined";
         t.put(declined);
         auto all_day = t.event("allday", t.at(0, 0, 0));
         all_day.all_day = true;
         all_day.end_ms = t.at(1, 0, 0);
         t.put(all_day);
         t.put(t.event("alone", t.at(0, 12, 0), "Me <me@x.example> (accepted) (self)"));
         t.put(t.event("later", t.at(0, 16, 30)));
       },
       {},
       {{"Prep me for 16:30 with Ann", "Google Calendar", "calendar"}, kFocus, kYesterday},
       {"primary|allday", "primary|alone", "primary|later"}},
      {"a Calendly booking named in the organizer",
       [](HomeFeedTest& t) {
         auto e = t.event("a", t.at(0, 14, 5));
         e.organizer = "no-reply@CALENDLY.com";
         t.put(e);
       },
       {},
       {{"Prep me for 14:05 with Ann", "Google Calendar · booked through Calendly", "calendar"}, kFocus, kYesterday},
       {"primary|a"}},
      {"a Calendly booking named in the description",
       [](HomeFeedTest& t) {
         auto e = t.event("a", t.at(0, 14, 5));
         e.description = "Booked through CalEndly.";
         t.put(e);
       },
       {},
       {{"Prep me for 14:05 with Ann", "Google Calendar · booked through Calendly", "calendar"}, kFocus, kYesterday},
       {"primary|a"}},
      {"a reply loop without a contact, the newest of two",
       [](HomeFeedTest& t) {
         t.loop("r1", "kind = 'reply', contact = 'Bea Old'", t.now - 3 * kDay);
         t.loop("r2", "also_needs_reply = 1", t.now - 2 * kHour);
       },
       {},
       {{"Who is waiting on my reply?", "Slack · 2 hours ago", "slack"}, kFocus, kYesterday},
       {}},
      {"a reply from Mail with Gmail connected",
       [](HomeFeedTest& t) { t.loop("r", "kind = 'reply', contact = 'Ann Lee'", t.now - 5 * kMin, "Mail"); },
       {"calendar", "gmail"},
       {{"Help me reply to Ann", "Mail · 5 minutes ago", "gmail"},
        {"What's on my calendar this week?", "Google Calendar", "calendar"},
        kFocus,
        kYesterday},
       {}},
      {"a reply from Mailbird with Gmail connected",
       [](HomeFeedTest& t) { t.loop("r", "kind = 'reply', contact = 'Ann Lee'", t.now - 5 * kMin, "Mailbird"); },
       {"gmail"},
       {{"Help me reply to Ann", "Mailbird · 5 minutes ago", "memory"},
        {"What needs my attention in my mail?", "Gmail", "gmail"},
        kFocus,
        kYesterday},
       {}},
      {"the overdue promise comes first, its site as where",
       [](HomeFeedTest& t) {
         t.loop("none", "contact = 'Cem'", t.now - kHour);
         t.loop("later", "contact = 'Dan'", t.now - kHour);
         t.exec(fmt::format("UPDATE tasks SET deadline_ts = {} WHERE id = 'later'", t.now + kDay));
         t.loop("overdue", "contact = 'Eve Stone', source_site = 'github.com'", t.now - 5 * kDay);
         t.exec(fmt::format("UPDATE tasks SET deadline_ts = {} WHERE id = 'overdue'", t.now - kHour));
         t.loop("done", "contact = 'Fay', status = 'done'", t.now - kHour);
       },
       {},
       {{"What did I promise Eve?", "github.com · overdue", "github"}, kFocus, kYesterday},
       {}},
      {"a later deadline before none; meeting loops never",
       [](HomeFeedTest& t) {
         t.loop("gcal:primary|x", "contact = 'Gil'", t.now - kHour);
         t.exec(fmt::format("UPDATE tasks SET deadline_ts = {} WHERE id = 'gcal:primary|x'", t.now - kHour));
         t.loop("none", "contact = 'Cem'", t.now - kHour);
         t.loop("later", "contact = 'Dan Ray'", t.now - 3 * kHour);
         t.exec(fmt::format("UPDATE tasks SET deadline_ts = {} WHERE id = 'later'", t.now + kDay));
       },
       {},
       {{"What did I promise Dan?", "Slack · 3 hours ago", "slack"}, kFocus, kYesterday},
       {}},
      {"three chips get only the focus chip",
       [](HomeFeedTest& t) {
         t.put(t.event("a", t.at(0, 14, 5)));
         t.loop("r", "kind = 'reply', contact = 'Ann Lee'", t.now - 3 * kHour);
         t.drive("Plan Q2", t.now - 2 * kDay);
       },
       {},
       {kAnnToday,
        {"Help me reply to Ann", "Slack · 3 hours ago", "slack"},
        {"Summarise \u201cPlan Q2\u201d", "Google Drive · edited 2 days ago", "drive"},
        kFocus},
       {"primary|a"}},
      {"more than four chips keep the first four",
       [](HomeFeedTest& t) {
         t.put(t.event("a", t.at(0, 14, 5)));
         t.loop("r", "kind = 'reply', contact = 'Ann Lee'", t.now - 3 * kHour);
         t.drive("Plan Q2", t.now - 2 * kDay);
         t.drive("Too old", t.now - 15 * kDay);
         t.loop("p", "contact = 'Dan'", t.now - kDay);
       },
       {"calendar", "gmail"},
       {kAnnToday,
        {"Help me reply to Ann", "Slack · 3 hours ago", "slack"},
        {"Summarise \u201cPlan Q2\u201d", "Google Drive · edited 2 days ago", "drive"},
        {"What did I promise Dan?", "Slack · yesterday", "slack"}},
       {"primary|a"}},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM tasks; DELETE FROM google_calendar_events; DELETE FROM google_drive_files;");
    c.seed(*this);
    auto feed = home::build_feed(*db, now, c.apps);
    EXPECT_EQ(feed.suggestions, c.chips) << c.name << show(feed.suggestions);
    std::vector<std::string> ids;
    for (const auto& e : feed.calendar_today) ids.push_back(e.id);
    EXPECT_EQ(ids, c.calendar) << c.name;
  }
}

TEST_F(HomeFeedTest, TheCommandAnswersTheFeedWithItsKeysInOrder) {
  home::register_commands(reg);
  auto e = event("a", at(0, 14, 5));
  e.meet_link = "https://meet.example.org/abc";
  put(e);
  auto all_day = event("holiday", at(0, 0, 0), "");
  all_day.all_day = true;
  all_day.end_ms = at(1, 0, 0);
  put(all_day);
  command_test::Reply r = call("home_feed");
  ASSERT_TRUE(r.ok) << r.message();
  auto feed = nlohmann::ordered_json::parse(r.text);
  // The first chip does not depend on the keyring's Google login.
  EXPECT_EQ(feed["suggestions"][0].dump(),
            R"({"ask":"Prep me for 14:05 with Ann","why":"Google Calendar","source":"calendar"})");
  EXPECT_EQ(feed["calendar_today"].dump(),
            fmt::format(R"([{{"id":"primary|holiday","title":"Sync holiday","start_ms":{},"end_ms":{},"all_day":true,)"
                        R"("with":[],"link":null}},{{"id":"primary|a","title":"Sync a","start_ms":{},"end_ms":{},)"
                        R"("all_day":false,"with":["Ann Lee"],"link":"https://meet.example.org/abc"}}])",
                        at(0, 0, 0), at(1, 0, 0), at(0, 14, 5), at(0, 14, 35)));
}

TEST_F(HomeFeedTest, TheCommandAnswersTheEmptyFeedWhenTheFeedCannotBeBuilt) {
  // A shell without the store: the build fails, the page still gets a feed.
  shell::HeadlessApp bare;
  commands::Registry r;
  home::register_commands(r);
  std::promise<commands::Reply> p;
  auto f = p.get_future();
  r.invoke(bare, commands::Call{"home_feed", {}, "main"}, [&p](commands::Reply reply) { p.set_value(reply); });
  auto reply = f.get();
  ASSERT_TRUE(reply.ok) << reply.message();
  EXPECT_EQ(reply.text, R"({"suggestions":[],"calendar_today":[]})");
}

TEST_F(HomeFeedTest, TheFeedNowReadsTheInjectedClock) {
  put(event("a", at(0, 10, 30)));
  clock.set_now_ms(at(0, 10, 20));
  auto feed = home::build_feed(*db);
  ASSERT_FALSE(feed.suggestions.empty());
  EXPECT_EQ(feed.suggestions[0].ask, "Prep me for 10:30 with Ann");
  // Forty minutes later the meeting began more than ten minutes ago.
  clock.set_now_ms(at(0, 11, 0));
  feed = home::build_feed(*db);
  for (const auto& s : feed.suggestions) EXPECT_FALSE(s.ask.starts_with("Prep me")) << s.ask;
}

}  // namespace
