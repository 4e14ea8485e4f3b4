// What a brief named is recorded, and later settled from what became of
// each item.
#include <gtest/gtest.h>

#include "meetings/briefing.h"
#include "tests/storage/meetings_fixture.h"

namespace {

using meetings_test::kHour;
using tasks_test::kNow;
constexpr int64_t kDay = 24 * kHour;
constexpr int64_t kBrief = kNow;

class BriefOutcomes : public meetings_test::MeetingStoreTest {
 protected:
  static briefing::Candidate item(briefing::Kind kind, const std::string& key,
                                  std::optional<std::string> task_id = std::nullopt) {
    briefing::Candidate c;
    c.kind = kind;
    c.key = key;
    c.task_id = std::move(task_id);
    c.score = 42.5;
    c.reasons = {{briefing::ReasonKind::OverdueDays, 3}, {briefing::ReasonKind::PersonMatters}};
    return c;
  }
  void entity(const std::string& name, const std::string& kind, const std::string& status, int64_t since) {
    exec(fmt::format("INSERT INTO world_entities (name, kind, summary, status, status_since, updated_at) "
                     "VALUES ('{}', '{}', '', '{}', {}, {})",
                     name, kind, status, since, since));
  }
  void mail(const std::string& id, const std::string& state) {
    exec(fmt::format("INSERT INTO mail_items (id, app_name, category, sender, summary, raw_excerpt, created_at, state) "
                     "VALUES ('{}', 'Thunderbird', 'person', 'Ann', 's', 'r', {}, '{}')",
                     id, kBrief - kDay, state));
  }
  std::string outcome(const std::string& key) {
    return one("SELECT outcome, acted_at FROM briefing_items WHERE item_key = '" + key + "'");
  }
};

TEST_F(BriefOutcomes, RecordsCarryScoreReasonsAndChannel) {
  briefing::record_briefed(s, {}, "auto", kBrief);
  EXPECT_EQ(one("SELECT COUNT(*) FROM usage_marks WHERE kind = 'brief_delivered'"), "1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM briefing_items"), "0");
  auto c = item(briefing::Kind::Reply, "task:t1", "t1");
  c.person_id = "p1";
  briefing::record_briefed(s, {c}, "request", kBrief);
  EXPECT_EQ(one("SELECT briefed_at, channel, item_kind, item_key, task_id, person_id, score, reasons, outcome "
                "FROM briefing_items"),
            fmt::format("{}|request|reply|task:t1|t1|p1|42.5|[{{\"OverdueDays\":3}},\"PersonMatters\"]|NULL", kBrief));
}

TEST_F(BriefOutcomes, EachItemSettlesFromWhatBecameOfIt) {
  add("done", "Send deck", fmt::format("status = 'done', completed_at = {}", kBrief + kDay), kBrief - kDay);
  add("still", "Call Bob", "", kBrief - kDay);
  add("snoozed", "Book flights",
      fmt::format("status = 'snoozed', snoozed_until = {}, updated_at = {}", kBrief + 5 * kDay, kBrief - kHour),
      kBrief - kDay);
  entity("Dana", "person", "waiting for the new lease", kBrief + 2 * kHour);  // replaced after the brief
  entity("A|B Corp", "org", "sending the quote", kBrief + 3 * kHour);
  mail("archived", "archived");
  mail("pending", "pending");
  briefing::record_briefed(s,
                           {item(briefing::Kind::Task, "task:done", "done"), item(briefing::Kind::Task, "task:still", "still"),
                            item(briefing::Kind::Task, "task:snoozed", "snoozed"),
                            item(briefing::Kind::Status, "status:dana|person"),
                            item(briefing::Kind::Status, "status:a|b corp|org"),
                            item(briefing::Kind::Mail, "mail:archived"), item(briefing::Kind::Mail, "mail:pending")},
                           "auto", kBrief);

  const int64_t next_day = kBrief + kDay + kHour;
  EXPECT_EQ(briefing::settle_outcomes(s, next_day), 5);
  struct Case {
    const char* key;
    std::string settled;
  } cases[] = {
      {"task:done", fmt::format("done|{}", kBrief + kDay)},
      {"task:still", "NULL|NULL"},
      {"task:snoozed", fmt::format("snoozed|{}", kBrief)},  // snoozed before the brief: the brief's time
      {"status:dana|person", fmt::format("settled|{}", kBrief + 2 * kHour)},
      {"status:a|b corp|org", fmt::format("settled|{}", kBrief + 3 * kHour)},  // split at the last "|"
      {"mail:archived", fmt::format("archived|{}", next_day)},
      {"mail:pending", "NULL|NULL"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.key), c.settled) << c.key;

  // Within 48 hours nothing more settles; past them the rest is ignored.
  EXPECT_EQ(briefing::settle_outcomes(s, kBrief + 48 * kHour), 0);
  EXPECT_EQ(briefing::settle_outcomes(s, kBrief + 48 * kHour + 1), 2);
  EXPECT_EQ(outcome("task:still"), "ignored|NULL");
  EXPECT_EQ(outcome("mail:pending"), "ignored|NULL");
  EXPECT_EQ(outcome("task:done"), fmt::format("done|{}", kBrief + kDay));  // settled once only
}

TEST_F(BriefOutcomes, ATouchedOpenLoopSettlesAsOpen) {
  add("touched", "Draft plan", fmt::format("updated_at = {}", kBrief + kHour), kBrief - kDay);
  briefing::record_briefed(s, {item(briefing::Kind::Task, "task:touched", "touched")}, "auto", kBrief);
  EXPECT_EQ(briefing::settle_outcomes(s, kBrief + 2 * kHour), 1);
  EXPECT_EQ(outcome("task:touched"), fmt::format("open|{}", kBrief + kHour));
}

}  // namespace
