// Matching bookings to meeting loops.
#include <gtest/gtest.h>

#include "relay/mail.h"

namespace {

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

TEST(MeetingLoops, MovedWindowEnds) {
  constexpr int64_t k14Days = 14 * 86'400'000LL;
  struct Case {
    const char* name;
    int64_t gap;
    bool moved;
  } cases[] = {
      {"20 minutes is the same meeting", 20 * kMin, false},
      {"just past 20 minutes", 20 * kMin + 1, true},
      {"exactly 14 days", k14Days, true},
      {"just past 14 days", k14Days + 1, false},
  };
  for (const auto& c : cases)
    for (int64_t sign : {1, -1}) {
      const std::vector<storage::Task> loops = {meeting("m", kTen + sign * c.gap, "Ann Lee")};
      EXPECT_EQ(id_of(mail::moved_meeting_loop(loops, {kTen, std::vector<std::string>{"Ann Lee"}, "x"}, "Me", "x")),
                c.moved ? std::optional<std::string>("m") : std::nullopt)
          << c.name << (sign > 0 ? " after" : " before");
    }
  // Only open meeting loops count, compared exactly.
  auto snoozed = meeting("s", kTen + 86'400'000, "Ann Lee"), capital = snoozed, task = snoozed;
  snoozed.status = "snoozed";
  capital.status = "Open";
  task.kind = "task";
  EXPECT_EQ(id_of(mail::moved_meeting_loop({snoozed, capital, task}, {kTen, std::vector<std::string>{"Ann Lee"}, "x"},
                                           "Me", "x")),
            std::nullopt);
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

}  // namespace
