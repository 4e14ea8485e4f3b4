// The calendar mirror: writing events, the window prune, the overlap and
// call lookups, the meeting loop of an event, and an event's names and text.
#include "google_fixture.h"
#include "storage/notes/notes.h"

namespace google_test {
namespace {

constexpr int64_t kMin = 60'000;

TEST_F(GoogleStore, UpsertReplacesEveryFieldAndKeepsTheIndexerMark) {
  auto e = gcal("c|1", kT0, kT0 + kHour);
  e.description = "agenda";
  e.html_link = "https://cal.example/1";
  e.my_response = "accepted";
  put(e);
  exec("UPDATE google_calendar_events SET indexed_hash = 'h1'");
  clock.advance_ms(kMin);
  e.title = "Moved";
  e.start_ms = kT0 + kDay;
  e.end_ms = kT0 + kDay + kHour;
  e.all_day = true;
  e.meet_link.reset();
  e.html_link.reset();
  e.my_response.reset();
  put(e);
  EXPECT_EQ(one("SELECT indexed_hash || '|' || updated_ms || '|' || all_day FROM google_calendar_events"),
            fmt::format("h1|{}|1", kT0 + kMin));
  auto back = storage::gcal_event(s, "c|1");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title, "Moved");
  EXPECT_EQ(back->start_ms, kT0 + kDay);
  EXPECT_TRUE(back->all_day);
  EXPECT_EQ(back->description, "agenda");
  EXPECT_FALSE(back->meet_link || back->html_link || back->my_response);
  EXPECT_FALSE(storage::gcal_event(s, "c|2"));
  storage::delete_gcal_event(s, "c|1");
  EXPECT_FALSE(storage::gcal_event(s, "c|1"));
}

TEST_F(GoogleStore, OverlapIsStrictAtBothEdgesAndCapsAtTheEarliest200) {
  put(gcal("ends-at-from", kT0 - kHour, kT0));
  put(gcal("starts-at-to", kT0 + kHour, kT0 + 2 * kHour));
  put(gcal("in-progress", kT0 - kMin, kT0 + kMin));
  struct Case {
    int64_t from, to;
    std::vector<std::string> ids;
  } cases[] = {
      {kT0, kT0, {"in-progress"}},  // a zero-length window: what runs at that instant
      {kT0, kT0 + kHour, {"in-progress"}},
      {kT0 - 1, kT0 + kHour + 1, {"ends-at-from", "in-progress", "starts-at-to"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& e : storage::gcal_events_between(s, c.from, c.to)) got.push_back(e.id);
    EXPECT_EQ(got, c.ids) << c.from - kT0 << ".." << c.to - kT0;
  }

  exec("DELETE FROM google_calendar_events");
  for (int i = 250; i > 0; --i) put(gcal(fmt::format("e{}", i), kT0 + i, kT0 + kDay));
  auto got = storage::gcal_events_between(s, kT0, kT0 + kHour);
  ASSERT_EQ(got.size(), 200u);
  EXPECT_EQ(got.front().id, "e1");
  EXPECT_EQ(got.back().id, "e200");
}

TEST_F(GoogleStore, AnUnreadableRowIsLeftOutOfTheWindow) {
  put(gcal("good", kT0, kT0 + kHour));
  put(gcal("bad", kT0, kT0 + kHour));
  exec("UPDATE google_calendar_events SET meet_link = x'00ff' WHERE id = 'bad'");
  auto got = storage::gcal_events_between(s, kT0, kT0 + kHour);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, "good");
  EXPECT_FALSE(storage::gcal_event(s, "bad"));
}

TEST_F(GoogleStore, CallLookupPrefersTheCodeThenTheTimeRule) {
  auto early = gcal("early", kT0 - 20 * kMin, kT0 + 10 * kMin, "https://meet.example/abc-xyz");
  auto late = gcal("late", kT0 - 10 * kMin, kT0 + 20 * kMin, "https://meet.example/abc-xyz?x=1");
  put(late);
  put(early);
  EXPECT_EQ(storage::gcal_event_for_call(s, "abc-xyz", kT0)->id, "early");
  EXPECT_EQ(storage::gcal_event_for_call(s, "ABC-XYZ", kT0)->id, "early");  // falls back to time: earliest first
  exec("DELETE FROM google_calendar_events");

  struct Case {
    const char* what;
    int64_t start, end;
    bool all_day, link, matches;
  } cases[] = {
      {"starts ten minutes later", kT0 + 10 * kMin, kT0 + kHour, false, true, true},
      {"starts ten minutes and 1 ms later", kT0 + 10 * kMin + 1, kT0 + kHour, false, true, false},
      {"ended exactly now", kT0 - kHour, kT0, false, true, true},
      {"ended 1 ms ago", kT0 - kHour, kT0 - 1, false, true, false},
      {"all day", kT0 - kHour, kT0 + kHour, true, true, false},
      {"no call link", kT0 - kHour, kT0 + kHour, false, false, false},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM google_calendar_events");
    auto e = gcal("e", c.start, c.end, c.link ? std::optional<std::string>("https://meet.example/q") : std::nullopt);
    e.all_day = c.all_day;
    put(e);
    EXPECT_EQ(storage::gcal_event_for_call(s, std::nullopt, kT0).has_value(), c.matches) << c.what;
    EXPECT_EQ(storage::gcal_event_for_call(s, "", kT0).has_value(), c.matches) << c.what;
  }
}

TEST_F(GoogleStore, PruneTouchesOnlyThatCalendarsWindowByStart) {
  put(gcal("c|before", kT0 - 1, kT0 + kHour));  // runs into the window: stays
  put(gcal("c|first", kT0, kT0 + kHour));
  put(gcal("c|kept", kT0 + kMin, kT0 + kHour));
  put(gcal("c|end", kT0 + kHour, kT0 + 2 * kHour));  // starts at the window's end: stays
  auto other = gcal("o|x", kT0 + kMin, kT0 + kHour);
  other.calendar_id = "o";
  put(other);
  EXPECT_EQ(storage::prune_gcal_window(s, "c", kT0, kT0 + kHour, {"c|kept"}), 1u);
  EXPECT_EQ(storage::prune_gcal_window(s, "c", kT0, kT0 + kHour, {}), 1u);
  std::vector<std::string> left;
  for (const auto& e : storage::gcal_events_between(s, kT0 - kDay, kT0 + kDay)) left.push_back(e.id);
  EXPECT_EQ(left, (std::vector<std::string>{"c|before", "o|x", "c|end"}));
}

TEST_F(GoogleStore, LoopIdsResolveOnlyWithTheExactPrefix) {
  auto e = gcal("c|ev", kT0, kT0 + kHour);
  e.attendees = "Me <me@x.io> (accepted) (self)\nAnn Lee <ann@x.io> (accepted)";
  put(e);
  auto t = storage::gcal_task(s, "gcal:c|ev");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->id, "gcal:c|ev");
  EXPECT_EQ(t->kind, "meeting");
  EXPECT_EQ(t->deadline_ts, kT0);
  EXPECT_EQ(t->contact, "Ann Lee");
  for (const char* id : {"gcal:", "GCAL:c|ev", "gcal:c|other", "gcal", "c|ev"}) EXPECT_FALSE(storage::gcal_task(s, id)) << id;
}

TEST(GcalEventText, AttendeeNames) {
  struct Case {
    const char* attendees;
    std::vector<std::string> names;
  } cases[] = {
      {"Ann Lee <ann@x.io> (accepted)\r\nBo <bo@x.io> (needsAction)", {"Ann Lee", "Bo"}},
      {" <nobody@x.io> (accepted)\nJust A Name", {"Just A Name"}},
      {"Me <me@x.io> (accepted) (self)\nRoom 4 <c_123@resource.calendar.google.com> (accepted)", {}},
      {"", {}},
      {"ann@x.io", {"ann@x.io"}},
  };
  for (const auto& c : cases) {
    storage::google::GcalEvent e;
    e.attendees = c.attendees;
    EXPECT_EQ(e.attendee_names(), c.names) << c.attendees;
  }
}

TEST(GcalEventText, RendersEachPartInOrder) {
  constexpr int64_t start = 1'700'000'000'000;
  storage::google::GcalEvent e;
  e.title = "Planning";
  e.start_ms = start;
  e.end_ms = start + 3'600'000;
  e.attendees = "Ann Lee <ann@x.io> (accepted)\nMe <me@x.io> (accepted) (self)\nBo <bo@x.io>";
  e.organizer = "Ann Lee";
  e.location = "  Room 4 ";
  e.my_response = "accepted";
  e.description = " Bring the numbers. ";
  EXPECT_EQ(e.text(), fmt::format("Calendar: Planning\n{} {} to {}\nWith Ann Lee, Bo\nOrganised by Ann Lee\n"
                                  "Where: Room 4\nYour answer: accepted\nBring the numbers.",
                                  storage::day_label(start), storage::time_label(start),
                                  storage::time_label(start + 3'600'000)));

  storage::google::GcalEvent all_day;
  all_day.title = "Holiday";
  all_day.start_ms = start;
  all_day.all_day = true;
  all_day.my_response = "";
  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += "é";  // two bytes each: the cut counts characters
  all_day.description = long_text + long_text;
  EXPECT_EQ(all_day.text(), fmt::format("Calendar: Holiday\n{}\n{}", storage::day_label(start),
                                        long_text + long_text.substr(0, 1000)));
}

}  // namespace
}  // namespace google_test
