// The watch records and their small rules: the stored list read strictly
// and written in its key order, page hosts, sites and sources, the routine
// text, the time-zone name under a throwaway root, the reading of a routine
// run, the brief's lines, and the housekeeping step's timing.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/log.h"
#include "support/loopback_models.h"
#include "tests/review/watches_fixture.h"

namespace {

using watches_test::kMorning;
using watches_test::watch;
using watches_test::WatchesTest;
using Pairs = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

constexpr const char* kStored =
    R"({"id":"w","label":"L","source":"x","url":"https://x.com","read":"r","why":"y","enabled":true,)"
    R"("created_at":1,"picked_at":2)";

TEST_F(WatchesTest, StoredListReadsStrictly) {
  struct Case {
    const char* what;
    std::string stored;
    size_t count;
  };
  const Case cases[] = {
      {"plain", std::string("[") + kStored + "}]", 1},
      {"white space after", std::string("[") + kStored + "}] \n\t\r", 1},
      {"text after", std::string("[") + kStored + "}] x", 0},
      {"one lacks why", std::string("[") + kStored + R"(},{"id":"v","label":"L","source":"x","url":"u","read":"",)"
                                                       R"("enabled":true,"created_at":1,"picked_at":2}])",
       0},
      {"a reading without text", std::string("[") + kStored + R"(,"last":{"at":1,"numbers":[]}}])", 0},
      {"not an array", R"({"id":"w"})", 0},
  };
  for (const auto& c : cases) {
    s.set_string_setting("watches_v1", c.stored);
    EXPECT_EQ(watches::list(s).size(), c.count) << c.what;
  }

  // Absent flags and optional values read as false and null; extra keys go;
  // the writer puts every key in its place, a reading as at, numbers, text.
  s.set_string_setting("watches_v1", std::string("[") + kStored +
                                         R"(,"extra":[1],"last":{"text":"up","numbers":[["views","1k"]],"at":5}}])");
  auto read = watches::list(s);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_FALSE(read[0].suggested || read[0].yours || read[0].routine_id || read[0].no_routine || read[0].trouble);
  watches::save(s, read);
  EXPECT_EQ(s.get_string_setting("watches_v1"),
            std::string("[") + kStored +
                R"(,"routine_id":null,"no_routine":null,"last":{"at":5,"numbers":[["views","1k"]],"text":"up"},)"
                R"("trouble":null,"suggested":false,"yours":false}])");
}

TEST(WatchPages, HostSiteAndSource) {
  struct Case {
    const char* url;
    const char* host;
    std::optional<std::string> site;
    const char* source;
  };
  const Case cases[] = {
      {"https://www.Example.COM/Path/", "example.com", "example.com", "site"},
      {"https://example.com?q=1", "example.com?q=1", "example.com", "site"},
      {"https://WWW.example.com/", "www.example.com", "www.example.com", "site"},
      {"https://www.www.site.io/a", "site.io", "site.io", "site"},
      {"example.com/path", "example.com", std::nullopt, "site"},
      {"http://localhost:3000/admin", "localhost:3000", std::nullopt, "site"},
      {"https://a.io#frag", "a.io#frag", "a.io", "site"},
      {"https://a.io/x://b.io/y", "a.io", "a.io", "site"},
      {"https://mobile.twitter.com/me", "mobile.twitter.com", "mobile.twitter.com", "x"},
      {"https://x.com/home", "x.com", "x.com", "x"},
      {"https://api.x.com/", "api.x.com", "api.x.com", "x"},
      {"https://box.com/files", "box.com", "box.com", "site"},
      {"https://www.instagram.com/me", "instagram.com", "instagram.com", "instagram"},
      {"https://dashboard.stripe.com/payments", "dashboard.stripe.com", "dashboard.stripe.com", "stripe"},
      {"https://www.producthunt.com/posts/q", "producthunt.com", "producthunt.com", "product"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(watches::page_host(c.url), c.host);
    EXPECT_EQ(watches::site_key(c.url), c.site);
    EXPECT_EQ(watches::source_for_url(c.url), c.source);
  }
}

TEST(WatchPages, RoutineTextReadsTheLabelWhenNothingIsSaid) {
  auto w = watch("w", "https://instagram.com/me/reels");
  w.read = "";
  w.label = "Your Instagram reels: views and saves";
  EXPECT_TRUE(watches::routine_goal(w).starts_with(
      "Morning check for the brief: open https://instagram.com/me/reels signed in as them and read your instagram "
      "reels: views and saves. Only read: never post"))
      << watches::routine_goal(w);
  w.read = "Views of the LATEST reel";
  EXPECT_NE(watches::routine_goal(w).find("read Views of the LATEST reel. "), std::string::npos);
  EXPECT_TRUE(watches::routine_goal(w).ends_with("`NUMBERS: views=12.4k; saves=210` (the numbers as the page shows "
                                                 "them, with short names)."));
}

TEST(WatchPages, TimeZoneComesFromTheLocaltimeLink) {
  storage_test::TempDir root;
  fs::create_directories(root / "etc");
  const fs::path localtime = root / "etc" / "localtime";
  struct Case {
    const char* what;
    std::optional<std::string> link;  // none: a plain file
    const char* tz;
  };
  const Case cases[] = {
      {"a link into zoneinfo", "/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
      {"a relative link", "../usr/share/zoneinfo/America/New_York", "America/New_York"},
      {"a link elsewhere", "/etc/timezone-of-mine", "UTC"},
      {"a plain file", std::nullopt, "UTC"},
  };
  EXPECT_EQ(watches::iana_tz(root.path().string()), "UTC") << "no file at all";
  for (const auto& c : cases) {
    fs::remove(localtime);
    if (c.link)
      fs::create_symlink(*c.link, localtime);
    else
      storage_test::write_file(localtime, "TZif2 plain bytes");
    EXPECT_EQ(watches::iana_tz(root.path().string()), c.tz) << c.what;
  }
}

TEST(WatchRuns, RunTextBecomesReadingOrTrouble) {
  struct Case {
    const char* what;
    const char* state;
    std::string text;
    Pairs numbers;  // empty: no new reading
    const char* summary;
    const char* trouble;
  };
  const Case cases[] = {
      {"summary then numbers", "done", "Up 3% since yesterday.\nNUMBERS: views=12.4k; saves=210",
       {{"views", "12.4k"}, {"saves", "210"}}, "Up 3% since yesterday.", nullptr},
      {"lower case, blanks, bad pairs", "done", "Same as before.\nnumbers: views = 12.4k;;bad;=3; likes=",
       {{"views", "12.4k"}}, "Same as before.", nullptr},
      {"backquotes go", "done", "  NUMBERS: `views`=`12k`", {{"views", "12k"}}, "", nullptr},
      {"the last marker line counts", "done", "A\nNUMBERS: a=1\n\nB\nNUMBERS: b=2", {{"b", "2"}}, "A  B", nullptr},
      {"four pairs, twenty characters", "done", "NUMBERS: a=1;b=2;c=3;d=1234567890123456789012345;e=5",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "12345678901234567890"}}, "", nullptr},
      {"carriage returns and a last line feed", "done", "Sum\r\nNUMBERS: v=1\r\n", {{"v", "1"}}, "Sum", nullptr},
      {"done without numbers", "done", "\n  The page wants you to sign in.  \nsecond", {}, nullptr,
       "The page wants you to sign in."},
      {"failed with numbers", "failed", "Timed out\nNUMBERS: v=1", {}, nullptr, "Timed out"},
      {"failed and empty", "failed", "", {}, nullptr, "The check brought no numbers back."},
      {"a marker with no pair", "done", "Quiet day.\nNUMBERS: none", {}, nullptr, "Quiet day."},
  };
  const watches::Reading before{1, {{"old", "1"}}, "old"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = watch("w");
    w.last = before;
    w.trouble = "earlier trouble";
    watches::apply_run(w, c.state, c.text, 777);
    ASSERT_TRUE(w.last);
    if (c.numbers.empty()) {
      EXPECT_EQ(w.last->numbers, before.numbers);
      EXPECT_EQ(w.trouble, std::optional<std::string>(c.trouble));
    } else {
      EXPECT_EQ(w.last->at, 777);
      EXPECT_EQ(w.last->numbers, c.numbers);
      EXPECT_EQ(w.last->text, c.summary);
      EXPECT_EQ(w.trouble, std::nullopt);
    }
  }
  // The summary keeps 160 characters; a trouble line keeps 200.
  auto w = watch("w");
  watches::apply_run(w, "done", std::string(300, 's') + "\nNUMBERS: v=1", 1);
  EXPECT_EQ(w.last->text, std::string(160, 's'));
  watches::apply_run(w, "failed", std::string(300, 't'), 1);
  EXPECT_EQ(w.trouble, std::string(200, 't'));
}

TEST_F(WatchesTest, BriefLinesShowFreshReadingsOfEnabledWatches) {
  constexpr int64_t kHour = 3'600'000;
  auto read = [](watches::Watch w, int64_t at, Pairs numbers) {
    w.last = watches::Reading{at, std::move(numbers), "t"};
    return w;
  };
  watches::save(
      s, {read(watch("fresh"), kMorning - 29 * kHour, {{"views", "12.4k"}}),
          read(watch("stale"), kMorning - 31 * kHour, {{"views", "1"}}),
          read(watch("off", "https://x.com/me", false), kMorning - kHour, {{"views", "1"}}),
          read(watch("three", "https://www.stripe.com/d"), kMorning - 43 * 60'000,
               {{"views", "12.4k"}, {"saves", "210"}, {"likes", "9"}}),
          read(watch("bare", "example.com/x"), kMorning - 43 * 60'000, {{"n", "2"}}),
          read(watch("empty"), kMorning - kHour, {})});
  auto lines = watches::briefing_lines(s, kMorning);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(jsonx::dump(watches::to_json(lines[0])),
            R"({"change":"","from":"x.com, checked 03:15","label":"Label fresh","source":"x","up":false,)"
            R"("url":"https://x.com/me","value":"12.4k views"})");
  EXPECT_EQ(lines[1].value, "12.4k views");
  EXPECT_EQ(lines[1].change, "210 saves, 9 likes");
  EXPECT_EQ(lines[1].from, "stripe.com, checked 07:32");
  EXPECT_EQ(lines[2].from, ", checked 07:32");
}

// The housekeeping step with its background work recorded, not started.
struct WatchTick : WatchesTest {
  WatchTick() {
    // The model is down: a pick with material fails.
    testsupport::point_models_at(server);
    setenv("OPENAI_API_KEY", "sk-test", 1);
    server.set_fallback(testsupport::Reply::json(500, R"({"error":{"message":"down"}})"));
    watches::set_tick_tasks_for_tests({
        .fetch = [this](shell::App&, std::string day) { started.push_back("fetch " + day); },
        .sync = [this](shell::App&, bool emit) { started.push_back(emit ? "sync+event" : "sync"); },
    });
    s.set_string_setting("watches_mac_only_v1", "done");
  }
  ~WatchTick() override {
    watches::set_tick_tasks_for_tests({});
    unsetenv("OPENAI_API_KEY");
    testsupport::restore_models();
  }
  // 2026-03-10 at the given UTC time.
  static int64_t at(int hour, int minute) { return 1'773'100'800'000 + (hour * 60 + minute) * 60'000LL; }
  std::vector<std::string> take() { return std::exchange(started, {}); }
  testsupport::LoopbackServer server;
  std::vector<std::string> started;
};

TEST_F(WatchTick, FetchStartsInsideTheWindowAroundTheBriefHour) {
  s.set_string_setting("watches_picked_day", "2026-03-10#2");
  s.set_string_setting("watches_agent_id", "a1");
  struct Case {
    const char* brief_hour;
    int hour, minute;
    bool fetch;
  };
  const Case cases[] = {
      {"8", 7, 44, false},  {"8", 7, 45, true},   {"8", 10, 0, true},   {"8", 10, 1, false},
      {"3", 4, 44, false},  {"3", 4, 45, true},   {"3", 7, 0, true},    {"3", 7, 1, false},
      {"14", 11, 44, false}, {"14", 11, 45, true}, {"14", 14, 0, true}, {"14", 14, 1, false},
  };
  for (const auto& c : cases) {
    s.set_string_setting("briefing_hour", c.brief_hour);
    watches::tick(app, s, at(c.hour, c.minute));
    EXPECT_EQ(take(), c.fetch ? std::vector<std::string>{"fetch 2026-03-10"} : std::vector<std::string>{})
        << c.brief_hour << " at " << c.hour << ":" << c.minute;
  }
  s.set_string_setting("briefing_hour", "8");
  s.set_string_setting("watches_agent_id", "");
  watches::tick(app, s, at(8, 0));
  EXPECT_TRUE(take().empty()) << "no agent id";
  s.set_string_setting("watches_agent_id", "a1");
  s.set_string_setting("watches_fetched_day", "2026-03-10");
  watches::tick(app, s, at(8, 0));
  EXPECT_TRUE(take().empty()) << "already read back today";
}

TEST_F(WatchTick, FailedPickWaitsForTomorrowAndTheHourlySyncGoesOn) {
  auto waiting = watch("waiting");
  auto refused = watch("refused");
  refused.no_routine = "Routines are not open to you.";
  watches::save(s, {waiting, refused});

  vlog::Capture log;
  watches::tick(app, s, at(0, 1));
  EXPECT_NE(log.text().find("[watches] pick failed: "), std::string::npos) << log.text();
  const size_t asked = server.request_count();
  EXPECT_GT(asked, 0u);
  EXPECT_TRUE(take().empty()) << "no sync on the pick's pass";

  watches::tick(app, s, at(0, 6));
  EXPECT_EQ(take(), std::vector<std::string>{"sync"});
  watches::tick(app, s, at(0, 11));
  EXPECT_TRUE(take().empty()) << "once per clock hour";
  watches::tick(app, s, at(1, 1));
  EXPECT_EQ(take(), std::vector<std::string>{"sync"});
  EXPECT_EQ(server.request_count(), asked) << "the pick is not tried again that day";

  // Only a refusal left: nothing waits for a routine.
  waiting.routine_id = "r1";
  watches::save(s, {waiting, refused});
  watches::tick(app, s, at(2, 1));
  EXPECT_TRUE(take().empty());
}

TEST_F(WatchTick, FirstPassResetsRoutinesOnceAndAPickStartsTheSync) {
  s.set_string_setting("watches_mac_only_v1", "");
  s.set_string_setting("watches_sync_hour", "2026-03-09 23");
  auto w = watch("w");
  w.routine_id = "old";
  w.no_routine = "refused";
  watches::save(s, {w});
  // Nothing but the routine ids changes on the reset; the pick has a watch
  // to tell the model about, and no model: it fails and the reset stays.
  watches::tick(app, s, at(0, 1));
  auto read = watches::list(s);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_FALSE(read[0].routine_id || read[0].no_routine);
  EXPECT_EQ(s.get_string_setting("watches_mac_only_v1"), "done");
  EXPECT_EQ(s.get_string_setting("watches_sync_hour"), "");
  take();

  // With nothing to tell the model, the pick succeeds at once: the sync
  // starts and tells the windows when it ends.
  watches::save(s, {});
  s.set_string_setting("watches_picked_day", "2026-03-09#2");
  watches::tick(app, s, at(0, 6));
  EXPECT_EQ(take(), std::vector<std::string>{"sync+event"});
  EXPECT_EQ(s.get_string_setting("watches_picked_day"), "2026-03-10#2");
}

TEST_F(WatchesTest, CardRowsShowFindingsElseStatusElseTheNextCheck) {
  constexpr int64_t kHourMs = 3'600'000;
  const watches::Reading fresh{kMorning - kHourMs, {{"views", "120"}, {"likes", "9"}, {"replies", "2"}}, ""};
  const std::string kNext = "First check tomorrow at 6:30";
  struct Case {
    const char* name;
    watches::Watch w;
    bool check_past;
    bool shown;
    std::optional<std::string> reading, trouble, next;
    bool signin;
  };
  auto with = [](watches::Watch w, auto edit) {
    edit(w);
    return w;
  };
  const auto routine = [](watches::Watch& w) { w.routine_id = "r1"; };
  Case cases[] = {
      {"suggested: a bare row", with(watch("a", "u", false), [](auto& w) { w.suggested = true; }), true, true,
       std::nullopt, std::nullopt, std::nullopt, false},
      {"neither enabled nor suggested", watch("a", "u", false), true, false, {}, {}, {}, false},
      {"not among the shown ids", watch("other"), true, false, {}, {}, {}, false},
      {"fresh reading: two numbers, trouble hidden",
       with(watch("a"), [&](auto& w) { w.last = fresh, w.trouble = "X wants you to sign in again"; }), true, true,
       "views 120 · likes 9", std::nullopt, std::nullopt, true},
      {"a reading of 49 hours shows the trouble",
       with(watch("a"), [&](auto& w) { w.last = fresh, w.last->at = kMorning - 49 * kHourMs, w.trouble = "Site down"; }),
       true, true, std::nullopt, "Site down", std::nullopt, false},
      {"no routine text is the status", with(watch("a"), [](auto& w) { w.no_routine = "Nothing to read there"; }),
       true, true, std::nullopt, "Nothing to read there", std::nullopt, false},
      {"no routine yet", watch("a"), true, true, std::nullopt, std::nullopt,
       "First check when your computer is next awake before your brief.", false},
      {"read yesterday, check time passed",
       with(watch("a"), [&](auto& w) { routine(w), w.last = watches::Reading{kMorning - 25 * kHourMs, {}, ""}; }), true,
       true, std::nullopt, std::nullopt,
       "Not checked yet today: your computer was asleep. It runs when the computer is next awake.", false},
      {"check time not yet passed", with(watch("a"), routine), false, true, std::nullopt, std::nullopt, kNext, false},
      {"read today without numbers",
       with(watch("a"), [&](auto& w) { routine(w), w.last = watches::Reading{kMorning - 2 * kHourMs, {}, ""}; }), true,
       true, std::nullopt, std::nullopt, kNext, false},
  };
  for (const auto& c : cases) {
    watches::CardContext ctx{{"a"}, kMorning, c.check_past, kNext};
    const auto rows = watches::card_rows({c.w}, ctx);
    ASSERT_EQ(rows.size(), c.shown ? 1u : 0u) << c.name;
    if (!c.shown) continue;
    EXPECT_EQ(rows[0].reading, c.reading) << c.name;
    EXPECT_EQ(rows[0].when.has_value(), c.reading.has_value()) << c.name;
    EXPECT_EQ(rows[0].trouble, c.trouble) << c.name;
    EXPECT_EQ(rows[0].next, c.next) << c.name;
    EXPECT_EQ(rows[0].signin, c.signin) << c.name;
  }
}

}  // namespace
