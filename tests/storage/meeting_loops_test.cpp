// Loops that calls settle, and the meetings ahead from loops and calendar.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "meetings_fixture.h"
#include "storage/google/google.h"

namespace meetings_test {
namespace {

class MeetingLoops : public MeetingStoreTest {
 protected:
  MeetingLoops() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void call(const std::string& id, int64_t start, int64_t length_ms, const std::string& extra = "",
            const std::string& service = "Zoom") {
    note(id, start, fmt::format("ended_at = {}{}{}", start + length_ms, extra.empty() ? "" : ", ", extra), service);
  }
  void booked(const std::string& id, int64_t deadline, const std::string& contact = "NULL",
              const std::string& description = "Sync") {
    add(id, description, fmt::format("kind = 'meeting', deadline_ts = {}, contact = {}", deadline, contact));
  }
};

TEST_F(MeetingLoops, BookedMeetingsCloseOnTheCallTheUserHad) {
  struct Case {
    const char* name;
    int64_t deadline_offset;  // deadline minus the call's start
    int64_t length;
    const char* contact;
    const char* roster;
    bool with_code;
    bool closed;
  } cases[] = {
      {"119 s is no call", 0, 119'000, "NULL", "", false, false},
      {"120 s is", 0, 120'000, "NULL", "", false, true},
      {"call 44 min after", -44 * kMin, 10 * kMin, "NULL", "", false, true},
      {"call 46 min after", -46 * kMin, 10 * kMin, "NULL", "", false, false},
      {"code 11 h off", 11 * kHour, 10 * kMin, "NULL", "", true, true},
      {"code 13 h off", 13 * kHour, 10 * kMin, "NULL", "", true, false},
      {"first name 40 min off", 40 * kMin, 10 * kMin, "'Grace Hopper'", "Ada\ngrace h.", false, true},
      {"first name 50 min off", 50 * kMin, 10 * kMin, "'Grace Hopper'", "grace", false, false},
      {"someone else", 10 * kMin, 10 * kMin, "'Grace Hopper'", "Alan", false, false},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM tasks; DELETE FROM meeting_notes");
    int64_t start = kNow - kHour;
    call("n", start, c.length,
         fmt::format("participants = '{}'{}", c.roster, c.with_code ? ", meeting_code = ' ABC-defg-hij '" : ""));
    booked("loop", start + c.deadline_offset, c.contact,
           c.with_code ? "Sync https://meet.google.com/abc-defg-hij" : "Sync");
    vlog::Capture out;
    auto closed = storage::resolve_tasks_from_meetings(s);
    EXPECT_EQ(!closed.empty(), c.closed) << c.name;
    EXPECT_EQ(status("loop"), c.closed ? "done" : "open") << c.name;
    if (c.closed) { EXPECT_NE(out.text().find("[meetings] closed booked meeting loop -- a "), std::string::npos); }
    clock.advance_ms(31 * kMin);  // evidence written just before is not reused
  }
}

TEST_F(MeetingLoops, TheEvidenceNamesTheCallAndTheNearestCallWins) {
  call("far", kNow - kHour + 30 * kMin, 30 * kMin, "", "Far call");
  call("first", kNow - kHour - 20 * kMin, 150'000, "", "Google Meet");
  call("second", kNow - kHour + 20 * kMin, 30 * kMin, "", "Teams");
  booked("loop", kNow - kHour);
  {
    vlog::Capture out;
    EXPECT_EQ(storage::resolve_tasks_from_meetings(s), (std::vector<std::string>{"loop"}));
    EXPECT_NE(out.text().find("[meetings] closed booked meeting loop -- a 2 min call at Tue 14 Nov, 8:53 PM"),
              std::string::npos);
  }
  EXPECT_EQ(one("SELECT completion_evidence || '|' || completion_understanding || '|' || completed_by FROM tasks"),
            "You had this call: Google Meet, Tue 14 Nov, 8:53 PM, 2 min.|The meeting took place.|auto");
}

TEST_F(MeetingLoops, LoopsAskingToJoinACallCloseOnceItWasJoined) {
  call("n", kNow - 2 * kHour, kHour, "meeting_code = 'abc-defg-hij'");
  note("later", kNow - 90 * kMin, "meeting_code = 'abc-defg-hij'");  // open notes count too
  add("late", "Join the review", "source_line = 'link https://meet.google.com/ABC-defg-hij'", kNow - 90 * kMin + kHour);
  add("soon", "Join meet.google.com/abc-defg-hij", "status = 'snoozed'", kNow - 90 * kMin + 4 * kMin);
  add("other", "Join meet.google.com/xyz-wxyz-xyz", "", kNow - 2 * kHour);
  vlog::Capture out;
  EXPECT_EQ(storage::resolve_tasks_from_meetings(s), (std::vector<std::string>{"soon"}));
  EXPECT_EQ(status("late"), "open");
  EXPECT_EQ(status("other"), "open");
  EXPECT_EQ(one("SELECT completion_evidence FROM tasks WHERE id = 'soon'"),
            "You attended this meeting (abc-defg-hij).");
  EXPECT_NE(out.text().find(fmt::format("[meetings] closed task soon -- attended abc-defg-hij at {}", kNow - 90 * kMin)),
            std::string::npos);
}

storage::google::GcalEvent event(int64_t start, const std::string& attendees, std::optional<std::string> link) {
  storage::google::GcalEvent e;
  e.id = "e";
  e.title = "Planning";
  e.start_ms = start;
  e.end_ms = start + kHour;
  e.attendees = attendees;
  e.meet_link = std::move(link);
  return e;
}

TEST(UpcomingMeetings, CalendarEventsThatAreMeetingsAhead) {
  const int64_t horizon = kNow + 48 * kHour;
  const std::string people = "Me (self) <me@x.org>\nGrace <grace@x.org>";
  struct Case {
    const char* name;
    storage::google::GcalEvent e;
    bool listed;
  } cases[] = {
      {"started 59 min ago", event(kNow - 59 * kMin, people, std::nullopt), true},
      {"started 61 min ago", event(kNow - 61 * kMin, people, std::nullopt), false},
      {"49 h ahead", event(kNow + 49 * kHour, people, std::nullopt), false},
      {"only the user and a room", event(kNow + kHour, "Me (self)\nRoom 4 <r@resource.calendar.google.com>",
                                         std::nullopt), false},
      {"a room and a call link", event(kNow + kHour, "Room <r@resource.calendar.google.com>",
                                       "https://meet.google.com/abc-defg-hij"), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(storage::calendar_meeting_candidate(c.e, kNow, horizon, {}).has_value(), c.listed) << c.name;
  auto declined = event(kNow + kHour, people, std::nullopt);
  declined.my_response = "declined";
  EXPECT_FALSE(storage::calendar_meeting_candidate(declined, kNow, horizon, {}));
  auto all_day = event(kNow + kHour, people, std::nullopt);
  all_day.all_day = 1;
  EXPECT_FALSE(storage::calendar_meeting_candidate(all_day, kNow, horizon, {}));
  // Its call was had just before the event: not ahead any more.
  auto had = event(kNow + kHour, people, "https://meet.google.com/abc-defg-hij");
  EXPECT_FALSE(storage::calendar_meeting_candidate(had, kNow, horizon, {{"abc-defg-hij", kNow + kHour - 15 * kMin}}));
  auto entry = storage::calendar_meeting_candidate(had, kNow, horizon, {{"abc-defg-hij", kNow + kHour - 16 * kMin}});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->code, "abc-defg-hij");
  EXPECT_EQ(entry->task.id, "gcal:e");
}

storage::UpcomingMeetingEntry entry(const std::string& id, std::optional<int64_t> deadline,
                                    std::optional<std::string> contact = std::nullopt,
                                    std::optional<std::string> code = std::nullopt) {
  storage::Task t;
  t.id = id;
  t.deadline_ts = deadline;
  t.contact = std::move(contact);
  return {t, std::move(code)};
}

TEST(UpcomingMeetings, CalendarDuplicatesAreDroppedAndTheListIsSoonestFirst) {
  auto merged = storage::merge_upcoming(
      {entry("ten", kNow + 10 * kHour, "Grace"), entry("none", std::nullopt), entry("nine", kNow + 9 * kHour),
       entry("coded", kNow + 20 * kHour, std::nullopt, "ABC-defg-hij")},
      {entry("gcal:same-code", kNow + 30 * kHour, std::nullopt, "abc-defg-hij"),
       entry("gcal:same-person", kNow + 10 * kHour + 59 * kMin, "grace hopper"),
       entry("gcal:later", kNow + 12 * kHour, "Grace"), entry("gcal:nine", kNow + 9 * kHour, "Alan")});
  std::vector<std::string> ids;
  for (const auto& e : merged) ids.push_back(e.task.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"nine", "gcal:nine", "ten", "gcal:later", "coded", "none"}));
}

TEST_F(MeetingLoops, UpcomingLoopsLeaveOutAttendedSnoozedAndDismissed) {
  call("had", kNow - 2 * kHour, kHour, "meeting_code = 'ABC-DEFG-HIJ'");
  add("attended", "Join meet.google.com/abc-defg-hij", "deadline_ts = " + std::to_string(kNow + kHour),
      kNow - 2 * kHour);
  add("coded", "Join meet.google.com/xyz-wxyz-xyz", "", kNow - kHour);
  add("booked", "Sync", "kind = 'meeting', deadline_ts = " + std::to_string(kNow + 44 * kMin));
  add("asked", "Quick call about the deck", "contact = 'Grace', deadline_ts = " + std::to_string(kNow + 2 * kHour));
  add("snoozed", "Sync", "kind = 'meeting', status = 'snoozed', deadline_ts = " + std::to_string(kNow + kHour));
  add("dismissed", "Sync", "kind = 'meeting', status = 'dismissed', deadline_ts = " + std::to_string(kNow + kHour));
  add("plain", "Send the deck", "deadline_ts = " + std::to_string(kNow + kHour));
  std::vector<std::string> ids;
  for (const auto& e : storage::upcoming_meeting_tasks(s)) ids.push_back(e.task.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"booked", "asked", "coded"}));
  EXPECT_EQ(storage::dismissed_upcoming_meetings(s, kNow - kHour, kNow), (std::set<std::string>{"dismissed"}));
  EXPECT_TRUE(storage::dismissed_upcoming_meetings(s, kNow + 1, kNow).empty());
}

}  // namespace
}  // namespace meetings_test
