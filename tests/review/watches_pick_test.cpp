// The daily pick against a loopback model: what it sends (nothing without
// material; titles scrubbed; sensitive sites left out), how the sites of the
// page events are counted and ranked, and how the reply is filtered and
// merged into the list.
#include <gtest/gtest.h>

#include "core/log.h"
#include "memory/portrait/portrait.h"
#include "storage/events/events.h"
#include "support/loopback_models.h"
#include "tests/review/watches_fixture.h"

namespace {

using watches_test::kMorning;
using watches_test::watch;
using nlohmann::json;
constexpr int64_t kDay = 86'400'000;

struct WatchPick : watches_test::WatchesTest {
  WatchPick() {
    testsupport::point_models_at(server);
    setenv("OPENAI_API_KEY", "sk-test", 1);
  }
  ~WatchPick() override {
    unsetenv("OPENAI_API_KEY");
    testsupport::restore_models();
  }
  void page(const std::string& url, const std::string& title, int64_t ts) {
    const std::string body = "seen " + std::to_string(++pages);
    auto [again, id] = storage::insert_event(s, "Chromium", std::nullopt, title, "ax", body, body, 6, 0, 0, 0.1);
    storage::set_event_page_url(s, id, url);
    storage::set_event_time(s, id, ts);
  }
  void model_says(const std::string& reply) {
    server.enqueue_for("watch_pick", testsupport::Reply::json(200, testsupport::chat_reply(reply)));
  }
  // The material the model was given.
  std::string sent_material() const {
    for (const auto& r : server.requests())
      if (r.header("x-nimbo-purpose") == std::optional<std::string>("watch_pick"))
        return json::parse(r.body)["messages"].back()["content"].get<std::string>();
    return "";
  }
  testsupport::LoopbackServer server;
  int pages = 0;
};

TEST_F(WatchPick, NothingKnownSendsNothingAndWritesNothing) {
  auto added = watches::pick(s, kMorning);
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE(added->empty());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(s.get_string_setting("watches_v1"), std::nullopt);
}

TEST_F(WatchPick, MaterialCountsSitesAndScrubsTitles) {
  const int64_t today = kMorning;
  page("https://www.Example.COM/Admin/?tab=1", "Admin for ana@example.org", today - 3000);
  page("https://www.Example.COM/Admin/?tab=2", "Admin for ana@example.org", today - 2000);
  page("https://example.com/Stats#top", "  Stats  ", today - 1000);
  page("https://www.chase.com/accounts", "My account", today - 1000);
  page("about:blank", "Blank", today - 1000);
  page("https://old.example.net/", "Too old", today - 15 * kDay);
  for (int i = 0; i < 3; ++i)
    exec(fmt::format("INSERT INTO social_posts (id, platform, url, handle, is_mine, posted_at, first_seen_at, "
                     "last_seen_at, replying_to) VALUES ('p{0}', 'x', 'u', 'me', 1, {1}, {1}, {1}, {2})",
                     i, today - i * kDay, i == 2 ? "'someone'" : "NULL"));
  portrait::Snapshot snap;
  snap.at = today;
  portrait::Project quillet;
  quillet.name = "Quillet";
  quillet.pct = 40;
  quillet.days = 9;
  quillet.of_days = 14;
  quillet.includes = {"Quillet", "vellory", "vellory-admin"};
  snap.projects = {quillet};
  s.set_string_setting("portrait_snapshot", portrait::snapshot_json(snap).dump());
  watches::save(s, {watch("x_posts")});
  model_says(R"({"watches":[]})");

  ASSERT_TRUE(watches::pick(s, kMorning));
  const std::string sent = sent_material();
  EXPECT_EQ(sent,
            "SITES THEY OPENED IN THE LAST 14 DAYS (days open of 14, page titles seen, then the pages opened most):\n"
            "- example.com: 1 days (Admin for [email] | Stats) Pages opened most: https://www.Example.COM/Admin, "
            "https://example.com/Stats\n"
            "\nWHAT THEY POSTED THEMSELVES IN 30 DAYS (Quillet already reads these posts' views from the screen):\n"
            "- x: 2 posts\n"
            "\nWHERE THEIR WORKING TIME GOES (each project, and the other names it was seen under: an old name, its "
            "repository, its admin, its website):\n"
            "- Quillet (also seen as: vellory; vellory-admin): 40% of observed time, on 9 of 14 days\n"
            "\nCHECKED NOW (keep a key when it is the same number):\n"
            "- x_posts: Label x_posts (https://x.com/me)\n");
  EXPECT_EQ(sent.find("ana@example.org"), std::string::npos);
  EXPECT_EQ(sent.find("chase"), std::string::npos);
}

TEST(WatchHabits, DaysAreUtcDaysAndRankBeforeOpens) {
  const int64_t midnight = 1'773'100'800'000;  // 2026-03-10 00:00 UTC
  std::vector<storage::PageVisit> visits = {
      {"https://late.io/a", "", midnight - 60'000},  // 23:59 the day before
      {"https://late.io/a", "", midnight + 60'000},  // 00:01
  };
  for (int i = 0; i < 20; ++i) visits.push_back({"https://busy.io/" + std::to_string(i % 4), "", midnight + i});
  for (int d = 0; d < 14; ++d) visits.push_back({"https://daily.io/", "t" + std::to_string(d % 5), midnight - d * kDay});
  for (int d = 0; d < 13; ++d)
    for (int i = 0; i < 10; ++i) visits.push_back({"https://often.io/p", "", midnight - d * kDay + i});
  auto habits = watches::habits_from(visits);
  ASSERT_EQ(habits.size(), 4u);
  EXPECT_EQ(habits[0].site, "daily.io");
  EXPECT_EQ(habits[0].days, 14u);
  EXPECT_EQ(habits[0].titles, (std::vector<std::string>{"t0", "t1", "t2"}));
  EXPECT_EQ(habits[1].site, "often.io");
  EXPECT_EQ(habits[1].opens, 130u);
  EXPECT_EQ(habits[2].site, "late.io");
  EXPECT_EQ(habits[2].days, 2u);
  EXPECT_EQ(habits[3].site, "busy.io");
  EXPECT_EQ(habits[3].days, 1u);
  EXPECT_EQ(habits[3].opens, 20u);
  EXPECT_EQ(habits[3].pages, (std::vector<std::string>{"https://busy.io/0", "https://busy.io/1", "https://busy.io/2"}));
}

TEST_F(WatchPick, ReplyIsFilteredAndMergedIntoTheList) {
  auto same = watch("same_url", "https://same.io/a");
  same.routine_id = "r1";
  same.created_at = 5;
  same.last = watches::Reading{7, {{"views", "1"}}, "t"};
  same.trouble = "kept trouble";
  auto moved = watch("moved", "https://moved.io/old");
  moved.routine_id = "r2";
  auto mine = watch("mine", "https://mine.io/");
  mine.yours = true;
  auto stale = watch("stale");
  stale.picked_at = kMorning - 8 * kDay;
  auto recent = watch("recent", "https://recent.io/", false);
  recent.suggested = true;
  recent.picked_at = kMorning - 6 * kDay;
  auto old_yours = watch("old_yours", "https://oldyours.io/");
  old_yours.yours = true;
  old_yours.picked_at = kMorning - 30 * kDay;
  watches::save(s, {same, moved, mine, stale, recent, old_yours});
  s.set_string_setting("watches_declined", R"(["https://declined.io/old"])");
  s.set_string_setting("watches_card", R"(["x"])");

  auto p = [](const char* key, const char* url, const char* source = "site", const char* label = "A label") {
    return json{{"key", key}, {"label", label}, {"source", source}, {"url", url}, {"read", "views"}, {"why", "Because."}};
  };
  const std::string reply = json{{"watches",
               {p("www_only", "www.site.io/x"), p("caps", "HTTPS://caps.io/d"), p("Same_URL ", "https://same.io/a", "X"),
                p("same_url", "https://same.io/b"), p("moved", "https://moved.io/new", "stripe"),
                p("blank_first", " https://blank.io/"), p("odd", "http:odd.io/a", "Mastodon"), p("ftp", "ftp://files.io/x"),
                p("bank", "https://www.chase.com/x"), p("nolabel", "https://nolabel.io", "site", " "),
                p("declined_site", "https://declined.io/other"), p("mine_site", "https://mine.io/z"),
                p("seventh", "https://seventh.io/")}}}
                 .dump();
  model_says("```json\n" + reply + "\n```");

  vlog::Capture log;
  auto added = watches::pick(s, kMorning);
  ASSERT_TRUE(added) << added.error();
  // The address test is a plain "http" prefix on the address as given: a
  // capitalised scheme or a leading blank is dropped, "http:odd.io/a" kept.
  EXPECT_EQ(*added, std::vector<std::string>{"odd"});
  EXPECT_EQ(ids(), (std::vector<std::string>{"same_url", "moved", "odd", "mine", "recent", "old_yours"}));
  auto list = watches::list(s);
  EXPECT_EQ(list[0].source, "x");
  EXPECT_EQ(list[0].routine_id, "r1");
  EXPECT_EQ(list[0].created_at, 5);
  EXPECT_EQ(list[0].last->numbers.size(), 1u);
  EXPECT_EQ(list[0].trouble, "kept trouble");
  EXPECT_EQ(list[0].picked_at, kMorning);
  EXPECT_TRUE(list[0].enabled);
  EXPECT_EQ(list[1].routine_id, std::nullopt) << "a routine is for one page";
  EXPECT_EQ(list[1].url, "https://moved.io/new");
  EXPECT_EQ(list[2].source, "site");
  EXPECT_TRUE(list[2].suggested && !list[2].enabled && !list[2].yours);
  EXPECT_EQ(list[2].created_at, kMorning);
  EXPECT_EQ(s.get_string_setting("watches_card"), R"(["x","odd"])");
  EXPECT_NE(log.text().find("[watches] picked 6 (1 new): same_url, moved, odd, mine, recent, old_yours"),
            std::string::npos)
      << log.text();

  // A reply of plain words proposes nothing; only the keep rule acts.
  model_says("no numbers today");
  ASSERT_TRUE(watches::pick(s, kMorning + 2 * kDay));
  EXPECT_EQ(ids(), (std::vector<std::string>{"same_url", "moved", "odd", "mine", "old_yours"}));
}

}  // namespace
