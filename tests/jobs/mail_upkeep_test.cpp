// Mail upkeep on a real store: invitation subject lines, bookings as
// meeting loops (new, repeated, cancelled, moved), the repair of duplicate
// meetings, the names of a "with" text and the retention sweep's event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/timeref.h"
#include "relay/mail.h"
#include "storage/events_fixture.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "support/recording_app.h"

namespace {

// Every local time below is read in one fixed zone.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

int64_t local(int32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi) {
  return *timeref::local_time_on({y, mo, d}, h, mi);
}

class MailUpkeep : public storage_test::EventStore {
 protected:
  LocalZone zone{"Asia/Kolkata"};
  // Loops and mail items name a stored event as their source.
  int64_t ev = add("Mail", "a mail");
  std::vector<storage::Task> meetings(std::string_view status = "open") {
    std::vector<storage::Task> out;
    for (auto& t : storage::list_tasks(s))
      if (t.kind == "meeting" && t.status == status) out.push_back(t);
    return out;
  }
};

TEST_F(MailUpkeep, InvitationSubjectLinesBookTheirMeeting) {
  clock.set_now_ms(local(2026, 10, 10, 9, 0));
  struct Case {
    const char* user;
    const char* text;
    std::optional<int64_t> start;  // none: nothing booked
    const char* description;
    std::optional<const char*> contact;
  };
  const Case cases[] = {
      {"", "Invitation: Weekly sync @ Fri 16 Oct 2026 3:30pm - 4pm (GMT+5:30)", local(2026, 10, 16, 15, 30),
       "Meeting: Weekly sync", std::nullopt},
      {"Bob Stone", "Accepted: Alice and Bob @ Thu Oct 15, 2026 11am", local(2026, 10, 15, 11, 0), "Call with Alice",
       "Alice"},
      {"", "Accepted: Alice and Bob @ Thu Oct 15, 2026 11am", local(2026, 10, 15, 11, 0), "Call with Alice", "Alice"},
      {"Alice Grey", "Accepted: Alice and Bob @ Thu Oct 15, 2026 11am", local(2026, 10, 15, 11, 0), "Call with Bob",
       "Bob"},
      // A separate PM word is not read; a 24-hour time stands as written.
      {"", "Invitation: Standup @ Mon 12 Oct 2026 3:30 PM", local(2026, 10, 12, 3, 30), "Meeting: Standup",
       std::nullopt},
      {"", "Invitation: Review @ Mon 12 Oct 2026 15:30", local(2026, 10, 12, 15, 30), "Meeting: Review", std::nullopt},
      {"", "Invitation: Lunch @ Tue 13 Oct 2026 12:30", local(2026, 10, 13, 12, 30), "Meeting: Lunch", std::nullopt},
      {"", "Invitation: Late @ Tue 13 Oct 2026 12am", local(2026, 10, 13, 0, 0), "Meeting: Late", std::nullopt},
      {"", "Invitation: Nov call @ Sun 1 nov, 2026 9AM", local(2026, 11, 1, 9, 0), "Meeting: Nov call", std::nullopt},
      {"", "Invitation: Gone @ Mon 14 Sept 2026 9am", std::nullopt, "", std::nullopt},  // before now
      {"", "Invitation: Full month @ Fri 16 October 2026 3pm", std::nullopt, "", std::nullopt},
      {"", "Invitation:  @ Fri 16 Oct 2026 3pm", std::nullopt, "", std::nullopt},
      {"", "Invitation: Bad day @ Fri 31 Nov 2026 3pm", std::nullopt, "", std::nullopt},
      {"", "Invitation: Bad hour @ Fri 16 Oct 2026 13pm", std::nullopt, "", std::nullopt},
      {"", "Invitation: Far @ Fri 16 Dec 2026 3pm", std::nullopt, "", std::nullopt},
      {"", "Your weekly sync @ Fri 16 Oct 2026 3pm", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    for (auto& t : storage::list_tasks(s)) storage::update_task_status(s, t.id, "dismissed");
    s.set_string_setting("user_name", c.user);
    const bool changed = mail::invitation_replies(s, "Mail", ev, c.text, clock.now_ms());
    EXPECT_EQ(changed, c.start.has_value()) << c.text;
    auto open = meetings();
    ASSERT_EQ(open.size(), c.start ? 1u : 0u) << c.text;
    if (!c.start) continue;
    EXPECT_EQ(open[0].deadline_ts, *c.start) << c.text;
    EXPECT_EQ(open[0].description, c.description) << c.text;
    EXPECT_EQ(open[0].contact, c.contact ? std::optional<std::string>(*c.contact) : std::nullopt) << c.text;
    EXPECT_EQ(one(fmt::format("SELECT source_event_id FROM tasks WHERE id = '{}'", open[0].id)), std::to_string(ev)) << c.text;
  }
}

TEST_F(MailUpkeep, BookingsOpenRepeatCancelAndMoveOneLoop) {
  s.set_string_setting("user_name", "Mia Park");
  const int64_t now = local(2026, 10, 10, 9, 0);
  clock.set_now_ms(now);
  const int64_t at = local(2026, 10, 12, 10, 0);
  mail::Booking ana{"Roadmap", "Ana and Mia Park", at, false, false};
  ASSERT_TRUE(mail::apply_calendar_booking(s, "Mail", ev, "Invitation: Roadmap\nsecond line", ana, now));
  auto open = meetings();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].description, "Call with Ana");
  EXPECT_EQ(open[0].contact, "Ana");
  EXPECT_EQ(open[0].deadline_label, "Mon 12 Oct, 10:00 AM");
  EXPECT_EQ(open[0].source_line, "Invitation: Roadmap");
  EXPECT_EQ(open[0].confidence, "high");

  // The same meeting again, 10 minutes off: nothing changes.
  mail::Booking again = ana;
  again.start += 10 * kMinute;
  EXPECT_FALSE(mail::apply_calendar_booking(s, "Mail", ev, "again", again, now));
  ASSERT_EQ(meetings().size(), 1u);
  EXPECT_EQ(meetings()[0].deadline_ts, at);

  // Two hours later, once the first time has passed: the loop moves.
  clock.set_now_ms(at + kHour);
  mail::Booking later = ana;
  later.start = at + 2 * kHour;
  EXPECT_TRUE(mail::apply_calendar_booking(s, "Mail", ev, "moved", later, clock.now_ms()));
  open = meetings();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, meetings()[0].id);
  EXPECT_EQ(open[0].deadline_ts, at + 2 * kHour);
  EXPECT_EQ(open[0].description, "Call with Ana");

  // A week after: the next meeting of a series, a new loop, unless moved.
  mail::Booking week = ana;
  week.start = at + 2 * kHour + 7 * kDay + 3 * kMinute;
  clock.set_now_ms(at + 3 * kHour);
  EXPECT_TRUE(mail::apply_calendar_booking(s, "Mail", ev, "next week", week, clock.now_ms()));
  EXPECT_EQ(meetings().size(), 2u);

  // A cancellation dismisses it.
  week.cancelled = true;
  EXPECT_TRUE(mail::apply_calendar_booking(s, "Mail", ev, "cancelled", week, clock.now_ms()));
  EXPECT_EQ(meetings().size(), 1u);
  EXPECT_EQ(one("SELECT count(*) FROM tasks WHERE status = 'dismissed'"), "1");
}

TEST_F(MailUpkeep, AMovedBookingMovesEvenAWholeWeek) {
  const int64_t now = local(2026, 10, 10, 9, 0);
  clock.set_now_ms(now);
  const int64_t at = local(2026, 10, 12, 10, 0);
  ASSERT_TRUE(mail::apply_calendar_booking(s, "Mail", ev, "x", {"Roadmap", std::nullopt, at, false, false}, now));
  EXPECT_TRUE(mail::apply_calendar_booking(s, "Mail", ev, "x", {"Roadmap", std::nullopt, at + 7 * kDay, false, true},
                                           now));
  auto open = meetings();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].deadline_ts, at + 7 * kDay);
  EXPECT_EQ(open[0].description, "Meeting: Roadmap");
}

// A booking that names people gives a loop that named nobody its contact
// and the description of a call; the loop is still the same one.
TEST_F(MailUpkeep, ABookingThatNamesPeopleNamesTheLoopItFinds) {
  s.set_string_setting("user_name", "Mia Park");
  const int64_t now = local(2026, 10, 10, 9, 0);
  clock.set_now_ms(now);
  const int64_t at = local(2026, 10, 12, 10, 0);
  ASSERT_TRUE(mail::apply_calendar_booking(s, "Mail", ev, "x", {"Roadmap", std::nullopt, at, false, false}, now));
  const std::string id = meetings()[0].id;
  EXPECT_FALSE(mail::apply_calendar_booking(s, "Mail", ev, "x", {"Roadmap", "Ana and Mia Park", at + 5 * kMinute,
                                                                 false, false},
                                            now));
  auto open = meetings();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, id);
  EXPECT_EQ(open[0].description, "Call with Ana");
  EXPECT_EQ(open[0].contact, "Ana");
  EXPECT_EQ(open[0].deadline_ts, at);
}

TEST_F(MailUpkeep, TheEarlierMeetingIsAtMostTwoWeeksAwayAndNeedsATitle) {
  const int64_t now = local(2026, 10, 10, 9, 0);
  clock.set_now_ms(now);
  const int64_t at = local(2026, 10, 12, 10, 0);
  ASSERT_TRUE(mail::apply_calendar_booking(s, "Mail", ev, "x", {"Roadmap", std::nullopt, at, false, false}, now));
  EXPECT_FALSE(mail::find_earlier_meeting(s, {"Roadmap", std::nullopt, at + 14 * kDay + kMinute, false, true}, ""));
  EXPECT_TRUE(mail::find_earlier_meeting(s, {"Roadmap", std::nullopt, at + 14 * kDay, false, true}, ""));
  EXPECT_FALSE(mail::find_earlier_meeting(s, {" ", std::nullopt, at + kDay, false, true}, ""));
}

TEST_F(MailUpkeep, DuplicateMeetingsKeepTheOlderLoop) {
  const int64_t ten = local(2026, 10, 12, 10, 0);
  clock.set_now_ms(local(2026, 10, 10, 9, 0));
  ASSERT_TRUE(mail::apply_calendar_booking(s, "Mail", ev, "x", {"A", "Alice", ten, false, false}, clock.now_ms()));
  const std::string first = meetings()[0].id;
  clock.advance_ms(kMinute);
  // Inserted straight, as a second reader would have: 15 minutes later.
  auto second = storage::insert_task_at(s, {.description = "Call with Alice", .source_app_name = "Calendar",
                                            .deadline_ts = ten + 15 * kMinute, .confidence = "high"});
  storage::set_task_contact_and_kind(s, second.id, "Alice", "meeting");
  EXPECT_TRUE(mail::restore_moved_meetings(s));
  auto open = meetings();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, first);
}

TEST_F(MailUpkeep, JoinNamesDropsTheUser) {
  struct Case {
    std::optional<std::string_view> with;
    const char* user;
    std::optional<std::vector<std::string>> want;
  };
  const Case cases[] = {
      {"Alice, Carol and Bob Stone", "Bob Stone", std::vector<std::string>{"Alice", "Carol"}},
      {"bob", "Bob Stone", std::nullopt},
      {std::nullopt, "Bob Stone", std::nullopt},
      {"Ann & Joann and Bo", "Jo", std::vector<std::string>{"Ann", "Joann", "Bo"}},
      {"Ann & Bo, Cy", "", std::vector<std::string>{"Ann", "Bo", "Cy"}},
      {"Android and Andy Moss", "Andy Moss", std::vector<std::string>{"Android"}},
  };
  for (const auto& c : cases) EXPECT_EQ(mail::join_names(c.with, c.user), c.want) << c.with.value_or("(none)");
}

TEST_F(MailUpkeep, MoveLikeGaps) {
  for (int64_t gap : {kHour, 2 * kHour, kDay + kHour, 7 * kDay - 10 * kMinute}) EXPECT_TRUE(mail::is_move_like(gap));
  for (int64_t gap : {int64_t{0}, kDay, 7 * kDay + 5 * kMinute, 7 * kDay - 5 * kMinute, -kHour})
    EXPECT_FALSE(mail::is_move_like(gap)) << gap;
}

TEST_F(MailUpkeep, RetentionSweepTellsTheWindowsOnlyWhenItArchived) {
  testsupport::RecordingApp app{s};
  auto id = storage::insert_mail_item(s, {.source_event_id = ev, .app_name = "Mail", .category = "work",
                                          .sender = "Ci", .summary = "The build failed.", .raw_excerpt = "x",
                                          .created_at = clock.now_ms()});
  ASSERT_TRUE(id && *id);
  ASSERT_TRUE(storage::mark_mail_items_seen(s, {**id}, clock.now_ms()));
  mail::retention_sweep(app);
  EXPECT_TRUE(app.taken_events().empty());
  clock.advance_ms(3 * kDay);
  mail::retention_sweep(app);
  EXPECT_EQ(app.taken_events(), std::vector<std::string>{"mail-items-changed"});
  EXPECT_EQ(storage::get_mail_item(s, **id)->state, "archived");
}

TEST_F(MailUpkeep, ABookingFromMailKeepsTheTimeItsMailGave) {
  // Local time is Kolkata; the mail said 10:00 in New York (UTC-4).
  const int64_t now = local(2026, 10, 10, 9, 0);
  clock.set_now_ms(now);
  const auto start = mail::parse_rfc3339("2026-10-12T10:00:00-04:00");
  ASSERT_TRUE(start);
  mail::Booking call{"Review", "Ana", start->epoch_ms, false, false, start->offset_minutes};
  ASSERT_TRUE(mail::apply_calendar_booking(s, "Mail", ev, "Invitation: Review", call, now));
  ASSERT_EQ(meetings().size(), 1u);
  EXPECT_EQ(meetings()[0].deadline_label, "Mon 12 Oct, 10:00 AM");
}

}  // namespace
