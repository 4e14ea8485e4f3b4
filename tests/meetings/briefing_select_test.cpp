// The brief's selection over a real store: gathering, suppression, the
// scoring rules, picking and the report text.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "meetings/briefing.h"
#include "tests/storage/meetings_fixture.h"

namespace {

using meetings_test::kHour;
using meetings_test::kMin;
constexpr int64_t kDay = 24 * kHour;
// Tuesday 14 November 2023, 11:00 UTC.
constexpr int64_t kEleven = 1'699'959'600'000;

class BriefSelect : public meetings_test::MeetingStoreTest {
 protected:
  BriefSelect() {
    setenv("TZ", "UTC", 1);
    tzset();
    clock.set_now_ms(kEleven);
  }
  briefing::Selection pick(briefing::Slot slot = briefing::Slot::Morning) {
    return briefing::select(s, kEleven, slot);
  }
  static const briefing::Candidate* find(const briefing::Selection& sel, const std::string& key) {
    for (const auto& c : sel.all)
      if (c.key == key) return &c;
    return nullptr;
  }
  static bool picked(const briefing::Selection& sel, const std::string& key) {
    for (const auto& c : sel.picked)
      if (c.key == key) return true;
    return false;
  }
  static std::string why(const briefing::Candidate& c) {
    std::string out;
    for (const auto& r : c.reasons) out += (out.empty() ? "" : "; ") + r.text();
    return out;
  }
  void status(const std::string& name, const std::string& text, const std::string& extra) {
    exec(fmt::format("INSERT INTO world_entities (name, kind, summary, status, updated_at) "
                     "VALUES ('{}', 'person', '', '{}', {})",
                     name, text, kEleven - kHour));
    exec(fmt::format("UPDATE world_entities SET {} WHERE name = '{}'", extra, name));
  }
};

TEST_F(BriefSelect, TheRulesScoreEachLoop) {
  struct Case {
    const char* id;
    std::string extra;
    int64_t created_at;
    bool gathered;
    double score;
    const char* why;
    bool is_picked;
  } cases[] = {
      {"over3", fmt::format("deadline_ts = {}", kEleven - 3 * kDay - kHour), kEleven, true, 49, "overdue by 3 days",
       true},
      {"over10", fmt::format("deadline_ts = {}", kEleven - 10 * kDay), kEleven, true, 61, "overdue by 10 days", true},
      {"over1", fmt::format("deadline_ts = {}", kEleven - kDay - kHour), kEleven, true, 43, "overdue by 1 day", true},
      {"hours", fmt::format("deadline_ts = {}", kEleven - 2 * kHour), kEleven, true, 48,
       "overdue since earlier today; fits this time of day", true},
      {"due47", fmt::format("deadline_ts = {}", kEleven + 47 * kHour), kEleven, true, 25, "due within 47 hours", false},
      {"due49", fmt::format("deadline_ts = {}", kEleven + 49 * kHour), kEleven, true, 0, "", false},
      {"snoozed", fmt::format("status = 'snoozed', snoozed_until = {}", kEleven + kHour), kEleven, false, 0, "", false},
      {"woken", fmt::format("status = 'snoozed', snoozed_until = {}", kEleven - kHour), kEleven, true, 0, "", false},
      {"week", "", kEleven - 8 * kDay, true, 10, "pending for 1 weeks", false},
      {"month", "", kEleven - 31 * kDay, true, 32, "pending for 4 weeks", false},
      {"unsure", fmt::format("confidence = 'low', deadline_ts = {}", kEleven - 3 * kDay - kHour), kEleven, true, 39,
       "overdue by 3 days; possibly a task", false},
  };
  for (const auto& c : cases) add(c.id, std::string("Loop ") + c.id, c.extra, c.created_at);
  auto sel = pick();
  for (const auto& c : cases) {
    auto* got = find(sel, std::string("task:") + c.id);
    ASSERT_EQ(got != nullptr, c.gathered) << c.id;
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->score, c.score) << c.id;
    EXPECT_EQ(why(*got), c.why) << c.id;
    EXPECT_EQ(picked(sel, got->key), c.is_picked) << c.id;
  }
  EXPECT_EQ(sel.picked.size(), 4u);  // over10, over3, hours, over1; the rest wait
}

TEST_F(BriefSelect, MeetingsGetTheirTimeAndAGuaranteedPlace) {
  add("soon", "Pricing call", fmt::format("kind = 'meeting', deadline_ts = {}", kEleven + 90 * kMin));
  add("started", "Standup", fmt::format("kind = 'meeting', deadline_ts = {}", kEleven - 30 * kMin));
  add("nostart", "Some call", "kind = 'meeting'");
  auto sel = pick(briefing::Slot::Evening);  // no slot fit for today's meetings in the evening
  auto* soon = find(sel, "task:soon");
  ASSERT_TRUE(soon);
  EXPECT_EQ(soon->kind, briefing::Kind::Meeting);
  EXPECT_DOUBLE_EQ(soon->score, 50);
  EXPECT_EQ(why(*soon), "meeting in 2 hours; prep is thin");
  EXPECT_EQ(briefing::reasons_json(soon->reasons), R"([{"MeetingInHours":{"hours":2,"prep_thin":true}}])");
  auto* started = find(sel, "task:started");
  ASSERT_TRUE(started);
  EXPECT_EQ(why(*started), "meeting within the hour; prep is thin");
  // Not among the upcoming meetings: an ordinary task without time reason.
  auto* nostart = find(sel, "task:nostart");
  ASSERT_TRUE(nostart);
  EXPECT_EQ(nostart->kind, briefing::Kind::Task);
  EXPECT_TRUE(nostart->reasons.empty());
}

TEST_F(BriefSelect, AMeetingWithinADayReplacesTheLastNonMeetingOfFour) {
  for (int i = 0; i < 4; ++i)
    add(fmt::format("t{}", i), fmt::format("Overdue thing {}", i),
        fmt::format("deadline_ts = {}", kEleven - (3 + i) * kDay));
  // Its score is low: it was briefed three times without action.
  add("call", "Board call", fmt::format("kind = 'meeting', confidence = 'low', deadline_ts = {}", kEleven + 20 * kHour));
  for (int i = 0; i < 3; ++i)
    exec(fmt::format("INSERT INTO briefing_items (briefed_at, channel, item_kind, item_key, score, reasons) "
                     "VALUES ({}, 'auto', 'meeting', 'task:call', 30, '[]')",
                     kEleven - (i + 1) * kDay));
  auto sel = pick();
  auto* call = find(sel, "task:call");
  ASSERT_TRUE(call);
  EXPECT_DOUBLE_EQ(call->score, 16);
  EXPECT_EQ(why(*call), "meeting in 20 hours; prep is thin; briefed 3x before without action; possibly a task");
  ASSERT_EQ(sel.picked.size(), 4u);
  EXPECT_EQ(sel.picked.back().key, "task:call");
  EXPECT_FALSE(picked(sel, "task:t0"));  // the lowest of the four overdue ones (3 days)
}

TEST_F(BriefSelect, RepetitionPeopleAndInstructions) {
  add("twice", "Renew passport", "", kEleven - 8 * kDay);
  add("thrice", "Clean garage", "", kEleven - 31 * kDay);
  add("late", "File taxes", fmt::format("deadline_ts = {}", kEleven - 4 * kDay));
  auto brief = [&](const char* key, int n) {
    for (int i = 0; i < n; ++i)
      exec(fmt::format("INSERT INTO briefing_items (briefed_at, channel, item_kind, item_key, score, reasons) "
                       "VALUES ({}, 'auto', 'task', '{}', 30, '[]')",
                       kEleven - (i + 1) * kDay, key));
  };
  brief("task:twice", 2);
  brief("task:thrice", 4);
  brief("task:late", 3);
  add("ignored", "Water the office plants");
  add("stops", "Send the thing");
  exec("INSERT INTO user_instructions (id, kind, text, created_at) VALUES ('i1', 'ignore', 'office PLANTS', 1), "
       "('i2', 'ignore', 'the of and', 1), ('e1', 'emphasize', 'taxes', 1)");
  // Three loops with one person: the third is skipped even though it scores.
  for (int i = 0; i < 3; ++i)
    add(fmt::format("ann{}", i), fmt::format("Thing {} for Ann", i),
        fmt::format("contact = 'Ann', deadline_ts = {}", kEleven - (5 + i) * kDay));
  auto sel = pick();
  EXPECT_DOUBLE_EQ(find(sel, "task:twice")->score, 0);  // 10 - 16
  EXPECT_EQ(why(*find(sel, "task:twice")), "pending for 1 weeks; briefed 2x before without action");
  EXPECT_DOUBLE_EQ(find(sel, "task:thrice")->score, 8);  // 32 - 24
  EXPECT_EQ(why(*find(sel, "task:late")), "overdue by 4 days; you asked to be reminded about this");
  EXPECT_DOUBLE_EQ(find(sel, "task:late")->score, 67);
  EXPECT_EQ(find(sel, "task:ignored")->suppressed->kind, briefing::SuppressionKind::Ignored);
  EXPECT_FALSE(find(sel, "task:stops")->suppressed);  // stop words alone remove nothing
  int ann = 0;
  for (const auto& c : sel.picked) ann += c.who == "Ann";
  EXPECT_EQ(ann, 2);
  EXPECT_FALSE(picked(sel, "task:ann0"));  // the lowest of Ann's three
}

TEST_F(BriefSelect, StatusesAreSuppressedOrPayForNotBeingListed) {
  status("Dana", "waiting for the signed lease", "status_kind = 'awaiting', origin = 'inbox'");
  status("Eve", "needs the invoice approved", "status_kind = 'action_needed', origin = 'thread'");
  status("Finn", "send the slides", "status_kind = 'action_needed', origin = 'meeting'");
  add("slides", "Send Finn the slides", "contact = 'Finn'");
  auto sel = pick();
  auto* dana = find(sel, "status:dana|person");
  ASSERT_TRUE(dana);
  EXPECT_EQ(dana->suppressed->kind, briefing::SuppressionKind::NotBriefable);
  auto* finn = find(sel, "status:finn|person");
  ASSERT_TRUE(finn);
  EXPECT_EQ(finn->suppressed->kind, briefing::SuppressionKind::OnList);
  EXPECT_EQ(finn->suppressed->task_id, "slides");
  auto* eve = find(sel, "status:eve|person");
  ASSERT_TRUE(eve);
  EXPECT_FALSE(eve->suppressed);
  EXPECT_EQ(why(*eve), "waiting since today; not on your list");
  EXPECT_DOUBLE_EQ(eve->score, 0);  // 10 - 10, far below the status threshold of 50
}

TEST_F(BriefSelect, QuietReports) {
  auto empty = pick();
  EXPECT_EQ(empty.text, "It is currently morning.\nOpen tasks: 0\nQUIET: nothing is urgent and nothing is waiting.");
  EXPECT_TRUE(empty.picked.empty());

  // Everything suppressed: nothing to name.
  add("ignored", "Water the plants");
  exec("INSERT INTO user_instructions (id, kind, text, created_at) VALUES ('i1', 'ignore', 'plants', 1)");
  auto suppressed = pick();
  EXPECT_EQ(suppressed.text,
            "It is currently morning.\nOpen tasks: 0\nQUIET: nothing is urgent and nothing is waiting.");
  EXPECT_TRUE(suppressed.picked.empty());

  // Nothing passes: the best one is still named, and counts as picked.
  add("small", "Order printer paper", "", kEleven - 8 * kDay);
  auto quiet = pick(briefing::Slot::Afternoon);
  ASSERT_EQ(quiet.picked.size(), 1u);
  EXPECT_EQ(quiet.text,
            "It is currently afternoon.\nOpen tasks: 1\nQUIET: nothing is urgent. Worth getting ahead of: 1. TASK | "
            "Order printer paper | Slack, 6 November | WHY: pending for 1 weeks");
}

TEST_F(BriefSelect, ATwoItemReportHasFiveLines) {
  add("reply", "Answer Ann about the venue",
      fmt::format("kind = 'reply', contact = 'Ann', deadline_ts = {}", kEleven + 30 * kHour), kEleven - kDay - kHour);
  add("call", "Pricing call", fmt::format("kind = 'meeting', deadline_ts = {}", kEleven + 90 * kMin), kEleven,
      "Chrome");
  exec("UPDATE tasks SET source_site = 'meet.google.com' WHERE id = 'call'");
  auto sel = pick();
  EXPECT_EQ(sel.text,
            "It is currently morning.\n"
            "Open tasks: 2\n"
            "1. MEETING | Pricing call | meet.google.com, today | at 12:30 today | WHY: meeting in 2 hours; prep is "
            "thin; fits this time of day\n"
            "2. REPLY | Answer Ann about the venue | who: Ann | Slack, yesterday | due tomorrow | WHY: due within 30 "
            "hours; waiting 1 day\n"
            "NOTHING ELSE NEEDS ATTENTION.");
}

TEST(BriefReasons, StoredFormAndTexts) {
  using briefing::Reason;
  using briefing::ReasonKind;
  EXPECT_EQ(briefing::reasons_json({{ReasonKind::OverdueDays, 3}, {ReasonKind::PersonMatters},
                                    {ReasonKind::MeetingInHours, 2, true}}),
            R"([{"OverdueDays":3},"PersonMatters",{"MeetingInHours":{"hours":2,"prep_thin":true}}])");
  EXPECT_EQ(briefing::reasons_json({}), "[]");
  struct Case {
    Reason r;
    const char* text;
  } cases[] = {
      {{ReasonKind::DueWithinHours, 1}, "due within the hour"},
      {{ReasonKind::MeetingInHours, 3, false}, "meeting in 3 hours"},
      {{ReasonKind::WaitingDays, 0}, "waiting since today"},
      {{ReasonKind::WaitingDays, 2}, "waiting 2 days"},
      {{ReasonKind::UsuallyAnswerWithinHours, 1}, "you usually answer them within the hour"},
      {{ReasonKind::PendingDays, 20}, "pending for 2 weeks"},
      {{ReasonKind::OpenWithPerson, 3}, "3 open things with them"},
      {{ReasonKind::ActRatePct, 27}, "you usually act on this kind (27%)"},
      {{ReasonKind::RepeatedNoAction, 2}, "briefed 2x before without action"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.r.text(), c.text);
}

TEST(BriefDays, AWeekAcrossTheSummerTimeChange) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Monday 30 October 2023, 09:00 CET; summer time ended on Sunday 29th.
  const int64_t now = 1'698'652'800'000;
  struct Case {
    int64_t t;
    const char* label;
  } cases[] = {
      {1'698'532'200'000, "yesterday"},  // Sun 29 Oct 00:30, still summer time
      {1'698'618'600'000, "yesterday"},  // Sun 29 Oct 23:30
      {1'698'528'600'000, "Saturday"},   // Sat 28 Oct 23:30
      {1'698'183'000'000, "Tuesday"},    // Tue 24 Oct 23:30: six calendar days, fewer than six times 24 hours
      {1'698'220'800'000, "Wednesday"},
      {1'698'048'000'000, "23 October"},
      {1'698'829'200'000, "1 November"},
      {now, "today"},
  };
  for (const auto& c : cases) EXPECT_EQ(briefing::day_label(c.t, now), c.label) << c.t;
  EXPECT_TRUE(briefing::is_tomorrow(now + 15 * kHour, now));   // Tue 00:00
  EXPECT_FALSE(briefing::is_tomorrow(now + 14 * kHour, now));  // Mon 23:00
  EXPECT_TRUE(briefing::same_day(1'698'532'200'000, 1'698'618'600'000));  // Sunday, across the change
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace
