// Measuring episodes and one-to-one messages into the portrait, in a fixed
// time zone on a real database, and the stored snapshot read back.
#include <climits>

#include "portrait_fixture.h"
#include "storage/people/people.h"

namespace {

using namespace portrait_test;

TEST_F(PortraitTest, AWindowWithoutEpisodesIsTheEmptyMeasurement) {
  auto m = portrait::measure(store, now);
  EXPECT_EQ(m.measured.from, now - 90 * kDay);
  EXPECT_EQ(m.measured.span_days, 90);
  EXPECT_EQ(m.measured.active_days, 0u);
  EXPECT_EQ(m.measured.minutes, 0);
  EXPECT_TRUE(m.measured.by_activity.empty() && m.measured.by_app.empty() && m.measured.never_misses.empty());
  EXPECT_EQ(m.measured.rhythm.usual_start, "");
  EXPECT_EQ(m.measured.rhythm.peak, "");
  EXPECT_EQ(m.measured.rhythm.by_hour, std::vector<int64_t>(24, 0));
  EXPECT_EQ(m.measured.focus.stretches, 0u);
  EXPECT_EQ(m.measured.focus.switches_per_hour, 0);
  EXPECT_TRUE(m.measured.focus.longest.empty());
}

TEST_F(PortraitTest, LocalTimesOfOneEpisode) {
  struct Case {
    const char* what;
    int64_t start, end;
    const char* day_key;
    const char* usual_start;
    const char* usual_end;
    std::vector<std::pair<int, int64_t>> hours;
    const char* peak;
    bool late;
  } cases[] = {
      // 02:30 on Tuesday 18 March belongs to Monday, late at night.
      {"after midnight", at(2025, 3, 18, 2, 30), at(2025, 3, 18, 3), "2025-03-17", "02:30", "03:00", {{2, 30}},
       "23:00\u201303:00", true},
      // The last end is capped at the day's last minute (03:59), written 03:55.
      {"across 04:00", at(2025, 3, 18, 3), at(2025, 3, 18, 5), "2025-03-17", "03:00", "03:55", {{3, 60}, {4, 60}},
       "03:00\u201307:00", true},
      {"two hours", at(2025, 3, 18, 10, 30), at(2025, 3, 18, 12), "2025-03-18", "10:30", "12:00", {{10, 30}, {11, 60}},
       "10:00\u201314:00", false},
      // A peak that wraps midnight.
      {"late evening", at(2025, 3, 18, 22), at(2025, 3, 19, 2), "2025-03-18", "22:00", "02:00",
       {{22, 60}, {23, 60}, {0, 60}, {1, 60}}, "22:00\u201302:00", false},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM episodes");
    episode(c.start, c.end, "Deck", "work", "Launch");
    auto m = portrait::measure(store, now).measured;
    SCOPED_TRACE(c.what);
    EXPECT_EQ(portrait::day_key(c.start), c.day_key);
    EXPECT_EQ(m.active_days, 1u);
    EXPECT_EQ(m.rhythm.usual_start, c.usual_start);
    EXPECT_EQ(m.rhythm.usual_end, c.usual_end);
    std::vector<int64_t> hours(24, 0);
    for (auto [h, v] : c.hours) hours[h] = v;
    EXPECT_EQ(m.rhythm.by_hour, hours);
    EXPECT_EQ(m.rhythm.peak, c.peak);
    EXPECT_EQ(m.late_night.size(), c.late ? 1u : 0u);
  }
  EXPECT_EQ(portrait::minute_of_day(at(2025, 3, 18, 2, 30)), 1350);
  EXPECT_EQ(portrait::clock_of(1350), "02:30");
  EXPECT_EQ(portrait::sitting_day(at(2025, 3, 18, 2, 30)), "Mon 17 Mar");
}

TEST_F(PortraitTest, AppTimeIsSplitWithoutTheSystemsOwnApps) {
  const int64_t s = at(2025, 3, 18, 9);
  // The file manager is the system's own on both desktops.
  episode(s, s + 10 * kMin, "Mail round", "comms", std::nullopt,
          {"Code", "Slack", "Notion", "Firefox", "Finder", " nautilus "});
  auto m = portrait::measure(store, now);
  EXPECT_EQ(m.episodes.front().apps, (std::vector<std::string>{"Code", "Slack", "Notion", "Firefox"}));
  std::vector<std::string> names;
  for (const auto& a : m.measured.by_app) {
    names.push_back(a.name);
    EXPECT_EQ(a.minutes, 2);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Code", "Firefox", "Notion", "Slack"}));

  exec("DELETE FROM episodes");
  episode(s, s + 2 * kMin, "Quick", "comms", std::nullopt, {"Code", "Slack", "Notion"});
  EXPECT_TRUE(portrait::measure(store, now).measured.by_app.empty());
}

TEST_F(PortraitTest, HabitsAreSplitAtEightyAndSixtyPercentOfActiveDays) {
  for (int d = 1; d <= 10; ++d) {
    const int64_t day = at(2025, 3, 20 - d, 9);
    if (d <= 8) episode(day, day + 30 * kMin, "a", "work", "Alpha");
    if (d <= 6) episode(day + kHour, day + kHour + 30 * kMin, "b", "work", "Beta");
    if (d <= 5) episode(day + 2 * kHour, day + 2 * kHour + 30 * kMin, "c", "work", "Gamma");
    if (d > 8) episode(day, day + 30 * kMin, "other", "work");
  }
  auto m = portrait::measure(store, now).measured;
  ASSERT_EQ(m.active_days, 10u);
  ASSERT_EQ(m.never_misses.size(), 2u);
  EXPECT_EQ(m.never_misses[0], (portrait::Habit{"work", "activity", 10, 10, 100, "09:00"}));
  EXPECT_EQ(m.never_misses[1], (portrait::Habit{"Alpha", "subject", 8, 10, 80, "09:00"}));
  ASSERT_EQ(m.most_days.size(), 1u);
  EXPECT_EQ(m.most_days[0], (portrait::Habit{"Beta", "subject", 6, 10, 60, "10:00"}));
}

TEST_F(PortraitTest, FocusCountsStretchesAndKeepsTheNewestOfEqualLongest) {
  days_of_work(3, 30);
  const int64_t s = at(2025, 3, 14, 9);
  episode(s, s + 90 * kMin, "Long one", "work", "Quillet");
  episode(s + 2 * kHour, s + 2 * kHour, "Zero length", "work", "Quillet");
  auto m = portrait::measure(store, now);
  EXPECT_EQ(m.episodes.size(), 5u);  // the zero-length one is listed for the subjects
  EXPECT_EQ(m.measured.from, s);
  const auto& f = m.measured.focus;
  EXPECT_EQ(f.stretches, 4u);
  EXPECT_EQ(f.median_minutes, 30);
  EXPECT_EQ(f.p75_minutes, 90);
  EXPECT_DOUBLE_EQ(f.switches_per_hour, 1.3);  // 4 × 60 / 180
  ASSERT_EQ(f.longest.size(), 4u);
  EXPECT_EQ(f.longest[0].title, "Long one");
  EXPECT_EQ(f.longest[1].day, "Wed 19 Mar");  // equal minutes: newest first
}

TEST_F(PortraitTest, AnEpisodeEndingFarInTheFutureIsMeasuredOnlyUpToNow) {
  episode(now - kHour, 253'402'300'799'999, "Left open", "work", "Quillet");
  episode(now - 2 * kHour, INT64_MAX, "Broken", "work", "Quillet");
  auto m = portrait::measure(store, now).measured;
  int64_t hours = 0;
  for (auto v : m.rhythm.by_hour) hours += v;
  EXPECT_EQ(hours, 60 + 120);
  EXPECT_EQ(m.rhythm.usual_end, "03:55");
  EXPECT_GT(m.minutes, 0);
}

TEST_F(PortraitTest, PaceOfAnswersInOneToOneChats) {
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('ana', 'Ana', 0)");
  store.set_string_setting("user_name", "Sam");
  int hashes = 0;
  auto conv = [&](const char* id, const char* app, const char* title, const char* group) {
    exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                     "last_message_at, is_group) VALUES ('{0}', '{1}', 'k{0}', '{2}', 0, 0, 0, {3})",
                     id, app, title, group));
  };
  auto msg = [&](const char* c, const char* dir, int64_t ts, const char* person = "NULL", int real = 1) {
    exec(fmt::format("INSERT INTO messages (conversation_id, direction, text, text_hash, ts_utc, person_id, "
                     "ts_is_real) VALUES ('{}', '{}', 'x', 'h{}', {}, {}, {})",
                     c, dir, ++hashes, ts, person, real));
  };
  conv("c1", "WhatsApp", "+49 170", "0");
  const int64_t t = at(2025, 3, 1, 9);
  msg("c1", "incoming", t, "'ana'");
  msg("c1", "incoming", t + 2 * kHour);
  msg("c1", "outgoing", t + 3 * kHour);  // 180 minutes after the older one
  msg("c1", "incoming", t + kDay);
  msg("c1", "outgoing", t + kDay + 72 * kHour);  // exactly 72 hours: counts
  msg("c1", "incoming", t + 5 * kDay);
  msg("c1", "outgoing", t + 5 * kDay + 72 * kHour + 1);  // too late, and the wait is over
  msg("c1", "outgoing", t + 9 * kDay);
  msg("c1", "incoming", t + 9 * kDay + 1, "NULL", 0);  // no real time
  conv("c2", "Telegram", " sam ", "NULL");             // the user's own name
  msg("c2", "outgoing", t);
  conv("c3", "Firefox", "Web chat", "0");  // a browser
  msg("c3", "outgoing", t);
  conv("c4", "Slack", "Team", "1");  // a group
  msg("c4", "outgoing", t);
  conv("c5", "Slack", "Only in", "0");
  msg("c5", "incoming", t);
  conv("c6", "Slack", "Bo", "0");
  msg("c6", "outgoing", t);
  msg("c6", "outgoing", t + 1);

  auto people = portrait::load_pace(store, now - 90 * kDay);
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0], (portrait::Pace{"Ana", "WhatsApp", 4, 2, 4320}));
  EXPECT_EQ(people[1], (portrait::Pace{"Bo", "Slack", 2, 0, std::nullopt}));
}

TEST_F(PortraitTest, TheStoredSnapshotReadsBackOnlyWhenWhole) {
  days_of_work(6);
  portrait::Snapshot snap{now, portrait::measure(store, now).measured, {}};
  snap.measured.people = {{"Ana", "Slack", 3, 0, std::nullopt}};
  snap.projects = {{"Quillet", 360, 100, 6, 6, 100, "09:00", 0, 60, {"Quillet"}}};
  const std::string text = jsonx::dump(portrait::snapshot_json(snap));
  ASSERT_EQ(portrait::read_snapshot(text), snap);
  EXPECT_NE(text.find("\"median_reply_minutes\":null"), std::string::npos);

  auto edited = [&](auto change) {
    auto j = nlohmann::ordered_json::parse(text);
    change(j);
    return portrait::read_snapshot(j.dump());
  };
  EXPECT_EQ(edited([](auto& j) { j["measured"]["people"][0].erase("median_reply_minutes"); }), snap);
  EXPECT_EQ(edited([](auto& j) { j["extra"] = 1; }), snap);
  EXPECT_FALSE(edited([](auto& j) { j["measured"].erase("late_night"); }));
  EXPECT_FALSE(edited([](auto& j) { j["measured"]["active_days"] = -1; }));
  EXPECT_FALSE(edited([](auto& j) { j["measured"]["minutes"] = "360"; }));
  EXPECT_FALSE(edited([](auto& j) { j["projects"][0]["includes"] = {1}; }));
  EXPECT_FALSE(portrait::read_snapshot(""));
  EXPECT_FALSE(portrait::read_snapshot(R"({"at":1,"at":2})"));
  EXPECT_FALSE(portrait::read_snapshot(text.substr(0, text.size() - 1)));
}

}  // namespace
