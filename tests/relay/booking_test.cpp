// The meeting loop a calendar booking moved: the walk over the loop list,
// the booking matcher and the nearest match.
#include <gtest/gtest.h>

#include "relay/mail.h"

namespace {

constexpr int64_t kStart = 1'750'000'000'000;

storage::Task loop(std::string id, std::optional<int64_t> deadline, std::string description = "Meeting: Budget review",
                   std::string status = "open", std::string kind = "meeting",
                   std::optional<std::string> contact = std::nullopt) {
  storage::Task t;
  t.id = std::move(id);
  t.deadline_ts = deadline;
  t.description = std::move(description);
  t.status = std::move(status);
  t.kind = std::move(kind);
  t.contact = std::move(contact);
  return t;
}

mail::BookingMatcher matcher(std::optional<std::vector<std::string>> people, std::string title = "budget review") {
  return mail::booking_moves_loop({kStart, std::move(people), "Budget Review"}, "Sam Lee", std::move(title));
}

TEST(BookingMatcher, DistanceTitleAndPeople) {
  struct Case {
    const char* name;
    storage::Task task;
    std::optional<std::vector<std::string>> people;
    bool accepted;
  } cases[] = {
      {"20 minutes is the same meeting", loop("a", kStart + 1'200'000), std::nullopt, false},
      {"just past 20 minutes", loop("a", kStart - 1'200'001), std::nullopt, true},
      {"14 days", loop("a", kStart + 1'209'600'000), std::nullopt, true},
      {"past 14 days", loop("a", kStart + 1'209'600'001), std::nullopt, false},
      {"no deadline", loop("a", std::nullopt), std::nullopt, false},
      {"title without the prefix", loop("a", kStart + 3'600'000, " Budget Review "), std::nullopt, true},
      {"other title", loop("a", kStart + 3'600'000, "Budget"), std::nullopt, false},
      {"same people, other title", loop("a", kStart + 3'600'000, "Call with Priya", "open", "meeting"), {{"Priya S"}}, true},
      {"other people, same title",
       loop("a", kStart + 3'600'000, "Meeting: budget review", "open", "meeting", "Ann and Bob"), {{"Cy"}}, false},
      {"only the user named: no candidate, whatever the title",
       loop("a", kStart + 3'600'000, "Meeting: budget review", "open", "meeting", "Sam, sam lee"), {{"Cy"}}, false},
      {"a loop naming people, a booking naming nobody: the title decides",
       loop("a", kStart - 3'600'000, "Meeting: budget review", "open", "meeting", "Ann"), std::nullopt, true},
  };
  for (auto& c : cases) EXPECT_EQ(matcher(c.people)(c.task).has_value(), c.accepted) << c.name;
  EXPECT_FALSE(matcher(std::nullopt, "")(loop("a", kStart + 3'600'000, "")).has_value());
}

TEST(BookingMatcher, FirstThenNearestOverTheList) {
  std::vector<storage::Task> none;
  auto it = none.begin();
  EXPECT_FALSE(mail::first_moved_meeting_match(it, none.end(), matcher(std::nullopt)));

  std::vector<storage::Task> loops = {
      loop("snoozed", kStart + 3'600'000, "Meeting: budget review", "snoozed"),
      loop("Open", kStart + 3'600'000, "Meeting: budget review", "Open"),
      loop("task", kStart + 3'600'000, "Meeting: budget review", "open", "task"),
      loop("too close", kStart + 600'000),
      loop("far", kStart + 86'400'000),
      loop("near", kStart - 7'200'000),
      loop("tie", kStart + 7'200'000),
  };
  int asked = 0;
  auto base = matcher(std::nullopt);
  mail::BookingMatcher counting = [&](storage::Task t) {
    ++asked;
    return base(std::move(t));
  };
  it = loops.begin();
  auto first = mail::first_moved_meeting_match(it, loops.end(), counting);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->second.id, "far");
  EXPECT_EQ(asked, 2);  // the snoozed, "Open" and task loops never reach it
  EXPECT_EQ(it - loops.begin(), 5);
  EXPECT_EQ(mail::nearest_moved_meeting_match(*first, it, loops.end(), counting, kStart).id, "near");
  EXPECT_EQ(it, loops.end());
}

}  // namespace
