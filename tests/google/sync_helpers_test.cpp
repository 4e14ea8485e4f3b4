// The calendar, Drive and Calendly selection helpers.
#include <gtest/gtest.h>

#include "google/sync_helpers.h"

namespace {

using nlohmann::json;

constexpr int64_t kTen = 1'700'000'000'000;
constexpr int64_t kMin = 60'000;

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
