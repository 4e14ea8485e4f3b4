// Briefing records on a real store: open items, the per-key and per-kind
// histories, the 180-day pruning and the statuses worth briefing.
#include <gtest/gtest.h>

#include "events_fixture.h"
#include "storage/briefings/briefings.h"

namespace {

using namespace storage_test;

class Briefings : public EventStore {
 protected:
  int64_t item(int64_t at, const std::string& kind, const std::string& key,
               std::optional<std::string_view> task = std::nullopt) {
    storage::record_briefing_item(s, at, "morning", kind, key, task, std::nullopt, 0.5, "[]");
    return std::stoll(one("SELECT MAX(id) FROM briefing_items"));
  }
  void entity(const std::string& name, const std::string& status, const std::string& status_kind,
              const std::string& until, int64_t updated) {
    exec(fmt::format("INSERT INTO world_entities (name, kind, summary, status, status_kind, status_until, updated_at) "
                     "VALUES ('{}', 'project', 's', '{}', '{}', {}, {})",
                     name, status, status_kind, until, updated));
  }
};

TEST_F(Briefings, HistoriesCountBriefedAndActedOn) {
  const int64_t a1 = item(kT0, "loop", "task:a", "a");
  item(kT0 + kHour, "loop", "task:a", "a");
  const int64_t a3 = item(kT0 + 2 * kHour, "loop", "task:a", "a");
  const int64_t p = item(kT0 + kHour, "person", "person:p");
  storage::set_briefing_outcome(s, a1, kT0 + 10, "acted");
  storage::set_briefing_outcome(s, p, std::nullopt, "ignored");  // settled, never acted on
  storage::set_briefing_outcome(s, a3, std::nullopt, "ignored");
  storage::set_briefing_outcome(s, a3, kT0 + 3 * kHour, "acted");  // the last call wins

  auto open = storage::open_briefing_items(s);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].briefed_at, kT0 + kHour);
  EXPECT_EQ(open[0].task_id, "a");

  auto history = storage::briefing_history_since(s, kT0);
  ASSERT_EQ(history.size(), 2u);
  const auto& loop = history[0].item_key == "task:a" ? history[0] : history[1];
  EXPECT_EQ(loop.briefed, 3);
  EXPECT_EQ(loop.acted, 2);
  // Items briefed exactly at the time count; later times leave them out.
  EXPECT_EQ(storage::briefing_history_since(s, kT0 + kHour).size(), 2u);
  EXPECT_TRUE(storage::briefing_history_since(s, kT0 + 3 * kHour).empty());

  auto outcomes = storage::briefing_outcome_counts(s);
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& o : outcomes) {
    if (o.item_kind == "loop") {
      EXPECT_EQ(o.settled, 2);  // the open one is left out
      EXPECT_EQ(o.acted, 2);
    } else {
      EXPECT_EQ(o.item_kind, "person");
      EXPECT_EQ(o.settled, 1);
      EXPECT_EQ(o.acted, 0);
    }
  }
}

TEST_F(Briefings, SettlingPrunesRowsBriefedOver180DaysAgo) {
  const int64_t day180 = 180 * kDay;
  item(kT0 - day180 - kDay, "loop", "old");
  item(kT0 - day180 + kDay, "loop", "kept");
  storage::set_briefing_outcome(s, 9999, kT0, "acted");  // any id, even none
  EXPECT_EQ(one("SELECT group_concat(item_key) FROM briefing_items"), "kept");
  // A clock before the epoch counts as 0 and stops nothing.
  clock.set_now_ms(-1);
  storage::set_briefing_outcome(s, 1, std::nullopt, "ignored");
  EXPECT_EQ(count("SELECT COUNT(*) FROM briefing_items"), 1);
}

TEST_F(Briefings, StatusesWorthBriefing) {
  const int64_t window = 7 * kDay;
  entity("awaiting, running", "waiting on legal", "awaiting", "NULL", kT0 - kDay);
  entity("awaiting, ran out", "waiting on Bo", "awaiting", std::to_string(kT0 - 1), kT0 - kHour);
  entity("action, ran out", "sign the form", "action_needed", std::to_string(kT0 - 1), kT0 - 2 * kHour);
  entity("awaiting, until now", "waiting", "awaiting", std::to_string(kT0), kT0 - 3 * kHour);
  entity("blank", "   ", "action_needed", "NULL", kT0);
  entity("other kind", "fine", "info", "NULL", kT0);
  entity("stale", "sign", "action_needed", "NULL", kT0 - window - 1);
  entity("window edge", "sign", "action_needed", "NULL", kT0 - window);
  std::vector<std::string> names;
  for (const auto& st : storage::briefable_statuses(s, kT0, window)) names.push_back(st.name);
  EXPECT_EQ(names, (std::vector<std::string>{"action, ran out", "awaiting, until now", "awaiting, running",
                                             "window edge"}));
  auto first = storage::briefable_statuses(s, kT0, window).front();
  EXPECT_EQ(first.status_kind, "action_needed");
  EXPECT_EQ(first.status_until, kT0 - 1);
  EXPECT_EQ(first.person_id, std::nullopt);
}

}  // namespace
