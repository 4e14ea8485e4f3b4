// Matching bookings to meeting loops, and the calendar, Drive and Calendly
// selection helpers.
#include <gtest/gtest.h>

#include "jobs/meeting_loops.h"

namespace {

using nlohmann::json;

constexpr int64_t kTen = 1'700'000'000'000;  // the meeting's 10:00
constexpr int64_t kMin = 60'000;

storage::Task meeting(std::string id, int64_t at, std::optional<std::string> contact,
                      std::string description = "Meeting: Roadmap") {
  storage::Task t;
  t.id = std::move(id);
  t.kind = "meeting";
  t.status = "open";
  t.deadline_ts = at;
  t.contact = std::move(contact);
  t.description = std::move(description);
  return t;
}

std::optional<std::string> id_of(const std::optional<storage::Task>& t) {
  return t ? std::optional(t->id) : std::nullopt;
}

TEST(MeetingLoops, SameOrMovedMeeting) {
  const std::vector<storage::Task> loops = {meeting("ann", kTen, "Ann Lee")};
  mail::MeetingQuery at_1015{kTen + 15 * kMin, std::vector<std::string>{"ann lee"}, "Roadmap"};
  mail::MeetingQuery at_1021{kTen + 21 * kMin, std::vector<std::string>{"Ann Lee"}, "Roadmap"};
  EXPECT_EQ(id_of(mail::same_meeting_loop(loops, at_1015, "Me")), "ann");
  EXPECT_EQ(id_of(mail::same_meeting_loop(loops, at_1021, "Me")), std::nullopt);
  EXPECT_EQ(id_of(mail::moved_meeting_loop(loops, at_1021, "Me", "roadmap")), "ann");
  EXPECT_EQ(id_of(mail::moved_meeting_loop(loops, at_1015, "Me", "roadmap")), std::nullopt);
  // Another person at the same time is not this meeting.
  mail::MeetingQuery bo{kTen, std::vector<std::string>{"Bo Chen"}, "Roadmap"};
  EXPECT_EQ(id_of(mail::same_meeting_loop(loops, bo, "Me")), std::nullopt);
  // A booking naming nobody agrees with any loop.
  EXPECT_EQ(id_of(mail::same_meeting_loop(loops, {kTen, std::nullopt, "x"}, "Me")), "ann");

  // Without people to compare, a moved meeting is matched by its title; of
  // two candidates the nearer wins, and a tie keeps the first.
  const std::vector<storage::Task> titled = {meeting("far", kTen - 3 * 86'400'000, std::nullopt),
                                             meeting("near", kTen - 86'400'000, std::nullopt),
                                             meeting("tie", kTen + 86'400'000, std::nullopt),
                                             meeting("other", kTen - 3600'000, std::nullopt, "Lunch")};
  EXPECT_EQ(id_of(mail::moved_meeting_loop(titled, {kTen, std::nullopt, "Roadmap"}, "Me", "roadmap")), "near");
  EXPECT_EQ(id_of(mail::moved_meeting_loop(titled, {kTen, std::nullopt, "Roadmap"}, "Me", "standup")), std::nullopt);
}

TEST(MeetingLoops, LoopNames) {
  auto call = meeting("c", kTen, std::nullopt, "Call with Ann Lee and Bo Chen");
  EXPECT_EQ(mail::loop_names(call, "Me"), (std::vector<std::string>{"Ann Lee", "Bo Chen"}));
  EXPECT_EQ(mail::loop_names(meeting("r", kTen, std::nullopt), "Me"), std::nullopt);
  // Only the user in it: names made, but none left, so the loop is skipped.
  auto self = meeting("s", kTen, "Mia Park");
  EXPECT_EQ(mail::loop_names(self, "Mia Park"), std::vector<std::string>{});
  EXPECT_EQ(id_of(mail::same_meeting_loop({self}, {kTen, std::vector<std::string>{"Ann"}, "x"}, "Mia Park")),
            std::nullopt);
  // A loop with no names always agrees.
  EXPECT_EQ(id_of(mail::same_meeting_loop({meeting("r", kTen, std::nullopt)},
                                          {kTen, std::vector<std::string>{"Anyone"}, "x"}, "Me")),
            "r");
}

TEST(CalendarHelpers, InvitationLoops) {
  const int64_t now = kTen;
  auto loop = [&](std::string id, std::string app, std::string title, std::string snippet, int64_t created,
                  int64_t deadline) {
    storage::Task t;
    t.id = std::move(id);
    t.status = "open";
    t.source_app_name = std::move(app);
    t.source_window_title = std::move(title);
    t.source_snippet = std::move(snippet);
    t.created_at = created;
    t.deadline_ts = deadline;
    return t;
  };
  std::vector<storage::Task> loops = {
      loop("gmail", "Gmail", "Invitation: Roadmap", "", now - 2 * kMin, now + kMin),
      loop("updated", "Gmail", "Inbox", "Updated invitation with note", now - 2 * kMin, now - 50 * kMin),
      loop("cal", "Google Calendar", "", "", now - 2 * kMin, now + kMin),
      loop("plain", "Gmail", "Inbox", "lunch?", now - 2 * kMin, now + kMin),
      loop("fresh", "Google Calendar", "", "", now - 30'000, now + kMin),
      loop("early", "Google Calendar", "", "", now - 2 * kMin, now - 61 * kMin),
      loop("late", "Google Calendar", "", "", now - 2 * kMin, now + 60 * kMin),
  };
  loops.back().source_site = std::nullopt;
  std::vector<std::string> seen;
  auto found = google_sync::invitation_loops(loops, now, now, now + 60 * kMin, [&](const storage::Task& t) {
    seen.push_back(t.id);
    return t.id == "cal" ? std::nullopt : std::optional<int>(1);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"gmail", "updated", "cal"}));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].first.id, "gmail");
}

TEST(CalendarHelpers, SyncedCalendarsNamesClausesAndAnswers) {
  std::vector<json> entries = {
      json{{"id", "me@example.org"}, {"selected", true}},
      json{{"id", "en.uk#holiday@group.v.calendar.example"}, {"selected", true}},
      json{{"id", "team"}, {"selected", false}, {"primary", true}},
      json{{"id", "primary-only"}, {"primary", true}},
      json{{"id", "nothing"}},
      json{{"id", "odd"}, {"selected", "yes"}},
  };
  std::vector<std::string> ids;
  for (const auto& e : google_sync::synced_calendars(entries)) ids.push_back(e["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"me@example.org", "primary-only"}));

  EXPECT_EQ(google_sync::display_names({json{{"displayName", "Ann"}}, json{{"email", "x"}}, json{{"displayName", 4}},
                                        json("Bo")}),
            std::vector<std::string>{"Ann"});

  EXPECT_EQ(google_sync::mime_type_clauses({"application/pdf", "x' or name contains 'a", "a\\b"}),
            (std::vector<std::string>{"mimeType='application/pdf'", "mimeType='x\\' or name contains \\'a'",
                                      "mimeType='a\\\\b'"}));

  auto answers = calendly::answered_questions({json{{"question", " Topic? "}, {"answer", " Pricing "}},
                                               json{{"question", "Phone"}, {"answer", "  "}},
                                               json{{"question", 3}, {"answer", "x"}}});
  EXPECT_EQ(answers, (std::vector<std::pair<std::string, std::string>>{{"Topic?", "Pricing"}}));
}

}  // namespace
