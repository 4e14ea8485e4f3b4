// The usage figures of a range on a real store: loops by source, group and
// application label, the label cap, closing evidence and the median time to
// close, voice reply waits, marks, counts, and figures that degrade alone.
#include <gtest/gtest.h>

#include "core/log.h"
#include "events_fixture.h"
#include "storage/usage/usage.h"

namespace {

using namespace storage_test;
using storage::Tally;

class UsageFigures : public EventStore {
 protected:
  // A loop row with the columns the figures read; "" stores NULL for the
  // nullable ones.
  void loop(const std::string& id, int64_t created, const std::string& kind = "task", const std::string& origin = "",
            const std::string& app = "Slack", const std::string& site = "") {
    exec(fmt::format("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, "
                     "updated_at, kind, origin, source_site) VALUES ('{}', 'd', {}, 's', 'high', {}, {}, '{}', {}, {})",
                     id, quoted(app), created, created, kind, nullable(origin), nullable(site)));
  }
  void finished(const std::string& id, int64_t created, int64_t completed, const std::string& kind = "task",
                const std::string& by = "auto", const std::string& evidence = "", const std::string& understanding = "") {
    loop(id, created, kind);
    exec(fmt::format("UPDATE tasks SET status = 'done', completed_at = {}, completed_by = {}, completion_evidence = {}, "
                     "completion_understanding = {} WHERE id = '{}'",
                     completed, nullable(by), nullable(evidence), nullable(understanding), id));
  }
  void mark(const std::string& kind, int64_t at) {
    exec(fmt::format("INSERT INTO usage_marks (kind, at) VALUES ({}, {})", quoted(kind), at));
  }
  void voice_turn(int64_t at, int64_t waited, int64_t total, int64_t tools = 0) {
    exec(fmt::format("INSERT INTO voice_turns (session_id, at, waited_ms, total_ms, think_ms, speak_ms, tool_calls) "
                     "VALUES ('v', {}, {}, {}, 0, 0, {})",
                     at, waited, total, tools));
  }
  static std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
  static std::string nullable(const std::string& s) { return s.empty() ? "NULL" : quoted(s); }

  storage::DailyUsage day(int64_t from = kT0, int64_t to = kT0 + kDay) {
    return storage::usage_daily_between(s, from, to);
  }
};

TEST_F(UsageFigures, EachCreatedLoopCountsUnderItsSourceGroupAndLabel) {
  const std::string fifty(50, 'a');
  struct Case {
    const char *kind, *origin, *app, *site;
    const char *source, *group, *label;
  } cases[] = {
      {"task", "call", "Slack", "", "from_call", "meetings", "Slack"},
      {"task", "date", "Notes", "", "remembered_date", "memory", "Notes"},
      {"task", "missed_call", "FaceTime", "", "missed_call", "meetings", "FaceTime"},
      {"task", "", "NIMBO VOICE", "", "added_by_you", "voice", "NIMBO VOICE"},
      {"followup", "", "Nimbo Voice", "", "added_by_you", "voice", "Nimbo Voice"},
      {"reply", "", "Mail", "", "needs_reply", "mail", "Mail"},
      {"followup", "", "Slack", "", "waiting_on_them", "chat", "Slack"},
      {"task", "", "zoom.us", "", "from_call", "meetings", "zoom.us"},
      {"task", "", " Microsoft Outlook ", "", "found_in_mail", "mail", "Microsoft Outlook"},
      {"task", "", "Google Chrome", "WhatsApp", "found_in_chat", "chat", "WhatsApp"},
      {"task", "", "  Google   Chrome!! ", "", "found_on_screen", "other", "Google Chrome"},
      {"task", "", "***", "", "found_on_screen", "other", "unknown"},
      {"task", "", "Telegram\xE2\x84\xA2 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E & Co.", "", "found_on_screen", "other",
       "Telegram \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E & Co."},
      {"task", "", fifty.c_str(), "", "found_on_screen", "other", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
  };
  int64_t at = kT0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app);
    loop(fmt::format("t{}", at), at, c.kind, c.origin, c.app, c.site);
    auto u = day(at, at + 1);
    EXPECT_EQ(u.tasks_created, 1);
    EXPECT_EQ(u.tasks_by_source, (Tally{{c.source, 1}}));
    EXPECT_EQ(u.tasks_by_group, (Tally{{c.group, 1}}));
    EXPECT_EQ(u.tasks_by_app, (Tally{{c.label, 1}}));
    at += kMinute;
  }
  // The range is half-open.
  EXPECT_EQ(day(kT0, kT0 + kMinute).tasks_created, 1);
  EXPECT_EQ(day(kT0 + 1, kT0 + kMinute).tasks_created, 0);
}

TEST_F(UsageFigures, MoreThanSixtyAppLabelsKeepFiftyNinePlusOther) {
  // Through the store: 61 labels seen once each; the last two by label
  // order go to "other".
  for (int i = 0; i < 61; ++i) loop(fmt::format("t{}", i), kT0 + i, "task", "", fmt::format("App {:02}", i));
  auto apps = day().tasks_by_app;
  EXPECT_EQ(apps.size(), 60u);
  EXPECT_EQ(apps["other"], 2);
  EXPECT_EQ(apps.count("App 58"), 1u);
  EXPECT_EQ(apps.count("App 59"), 0u);

  struct Case {
    int labels;
    bool other_among_top;
    size_t size;
    int64_t other;
  } cases[] = {
      {60, false, 60, 0},   // exactly 60 stay as they are
      {61, false, 60, 81},  // the two smallest counts (41 + 40)
      {70, false, 60, 396},  // 31 + ... + 41
      {61, true, 59, 1000 + 81},  // an "other" among the kept takes them
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.labels);
    Tally t;
    for (int i = 0; i < c.labels; ++i) t[fmt::format("a{:02}", i)] = 100 - i;
    if (c.other_among_top) {
      t.erase("a00");
      t["other"] = 1000;
    }
    storage::cap_labels(t);
    EXPECT_EQ(t.size(), c.size);
    if (c.other) { EXPECT_EQ(t["other"], c.other); }
    if (!c.other) { EXPECT_EQ(t.count("other"), 0u); }
  }
}

TEST_F(UsageFigures, FinishedLoopsByWhoClosedThemAndTheEvidence) {
  struct Case {
    const char *kind, *by, *evidence, *understanding, *label;
  } cases[] = {
      {"task", "auto", "", "Finished: a later call settled it", "call"},
      {"task", "auto", "You attended this meeting on Monday", "Finished: sent the deck", "meeting_attended"},
      {"task", "auto", "", "Finished: exported the report", "file_or_link"},
      {"task", "auto", "", "Finished: sent", "file_or_link"},
      {"task", "auto", "", "Finished: shared the link", "file_or_link"},
      {"followup", "auto", "", "", "they_answered"},
      {"reply", "auto", "", "", "you_replied"},
      {"task", "auto", "you attended this meeting", "finished: sent", "message"},  // prefixes are case-sensitive
      {"task", "auto", "", "Finished: a later", "message"},
  };
  int64_t at = kT0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    finished(fmt::format("t{}", at), at - kHour, at, c.kind, c.by, c.evidence, c.understanding);
    auto u = day(at, at + 1);
    EXPECT_EQ(u.tasks_closed_by_nimbo, 1);
    EXPECT_EQ(u.tasks_done_by_you, 0);
    EXPECT_EQ(u.closed_by_evidence, (Tally{{c.label, 1}}));
    at += kMinute;
  }
  finished("by-user", at - kHour, at, "task", "user");
  finished("by-nobody", at - kHour, at + 1, "task", "");
  auto u = day(at, at + 2);
  EXPECT_EQ(u.tasks_done_by_you, 2);
  EXPECT_EQ(u.tasks_closed_by_nimbo, 0);
  EXPECT_TRUE(u.closed_by_evidence.empty());
}

TEST_F(UsageFigures, MedianHoursToCloseIsCutToOneDecimal) {
  struct Case {
    std::vector<double> hours;
    std::optional<double> median;
  } cases[] = {
      {{1, 2, 4, 10}, 3.0},
      {{0.25, 0.3}, 0.2},  // 0.275 cut, not rounded
      {{1, 2, 3, 10}, 2.5},
      {{20.0 / 60}, 0.3},
      {{2, -1}, 2.0},  // finished before it was created: left out
      {{-1}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM tasks");
    int i = 0;
    for (double h : c.hours) {
      const int64_t done = kT0 + 1000 + i;
      const int n = i++;
      finished(fmt::format("t{}", n), done - static_cast<int64_t>(h * 3'600'000), done, "task", n % 2 ? "auto" : "");
    }
    auto median = day().median_hours_to_close;
    ASSERT_EQ(median.has_value(), c.median.has_value()) << c.hours.size();
    if (median) { EXPECT_DOUBLE_EQ(*median, *c.median); }
  }
}

TEST_F(UsageFigures, VoiceRepliesTakeTheUpperMiddleWait) {
  struct Case {
    std::vector<int64_t> waits;
    int64_t replies, p50, slow;
  } cases[] = {
      {{800, 1200, 3500, 4000}, 4, 3500, 2},
      {{500, 4000, 2000}, 3, 2000, 1},
      {{100, 200, 300, 400}, 4, 300, 0},
      {{3000}, 1, 3000, 0},  // exactly 3000 ms is not slow
      {{}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM voice_turns");
    int64_t tools = 0;
    for (size_t i = 0; i < c.waits.size(); ++i) {
      // Every other turn has no wait recorded and counts its whole time.
      const int64_t w = c.waits[i];
      voice_turn(kT0, i % 2 ? 0 : w, i % 2 ? w : w + 777, i);
      tools += i > 0;
    }
    voice_turn(kT0 + kDay, 9000, 9000);  // outside the range
    auto u = day();
    EXPECT_EQ(u.voice_replies, c.replies);
    EXPECT_EQ(u.voice_reply_ms_p50, c.p50);
    EXPECT_EQ(u.voice_replies_slow, c.slow);
    EXPECT_EQ(u.voice_tool_turns, tools);
  }
}

TEST_F(UsageFigures, MarksCountsAndScreensOfTheRange) {
  for (int i = 0; i < 12; ++i) mark("observing_active", kT0 + i);
  mark("observing_active", kT0 - 1);  // before the range
  mark("observing_active", kT0 + kDay);  // at its end: outside
  for (const char* k : {"snoozed", "snoozed", "paused", "privacy_lookaway", "brief_delivered", "forget",
                        "screen:home", "screen:home", "screen:loops", "not_yet", "reopened_auto_close"})
    mark(k, kT0 + kHour);
  // Screens match their prefix in any case (only the exact one is cut); a
  // screen seen only outside the range is left out, not counted as 0.
  mark("Screen:Home", kT0 + kHour);
  mark("screen:settings", kT0 + kDay);
  exec(fmt::format("INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status) VALUES "
                   "('v1', 'Voice', 'voice', 'Nimbo Voice', {0}, {1}, 'assisted'), "
                   "('v2', 'Voice', 'voice', 'Nimbo Voice', {0}, NULL, 'assisted'), "
                   "('c1', 'Chat', 'chat', 'Quillet', {0}, {1}, 'assisted')",
                   kT0, kT0 + 150'000));
  exec(fmt::format("INSERT INTO session_turns (session_id, turn_index, speaker, text, created_at) VALUES "
                   "('v1', 0, 'user', 'hi', {0}), ('v1', 1, 'assistant', 'hello', {0}), ('c1', 0, 'user', 'q', {0})",
                   kT0));
  exec(fmt::format("INSERT INTO meeting_notes (id, service, started_at, ended_at, transcript) VALUES "
                   "('m1', 'Zoom', {0}, {1}, '{2}'), ('m2', 'Zoom', {0}, NULL, 'short')",
                   kT0, kT0 + 30 * kMinute, std::string(2001, 'x')));
  exec(fmt::format("INSERT INTO helper_cards (id, note_id, kind, title, body, created_at) VALUES ('h', 'm1', 'k', "
                   "'t', 'b', {})",
                   kT0));
  exec(fmt::format("INSERT INTO jobs (kind, payload, status, run_after, created_at, updated_at, revivals) VALUES "
                   "('a', '{{}}', 'failed', 0, 0, 0, 3), ('b', '{{}}', 'failed', 0, 0, 0, 1), "
                   "('c', '{{}}', 'queued', 0, 0, 0, 5)"));
  loop("open-old", kT0 - 10 * kDay);
  loop("from-call", kT0, "task", "call");
  exec("UPDATE tasks SET status = 'snoozed' WHERE id = 'from-call'");
  exec(fmt::format("INSERT INTO world_events (ts, kind, commitment_id) VALUES ({0}, 'commitment_dismissed', "
                   "'open-old'), ({0}, 'commitment_dismissed', 'gone'), ({0}, 'other', 'open-old')",
                   kT0));
  exec("UPDATE tasks SET dismissal_classification = 'not_mine' WHERE id = 'open-old'");
  add_at(kT0 + 5, "Mail", "one captured text");

  auto u = day();
  EXPECT_EQ(u.minutes_active, 60);
  EXPECT_EQ(u.tasks_snoozed, 2);
  EXPECT_EQ(u.pauses, 1);
  EXPECT_EQ(u.privacy_lookaways, 1);
  EXPECT_EQ(u.briefs_delivered, 1);
  EXPECT_EQ(u.forgets, 1);
  EXPECT_EQ(u.proposals_declined, 1);
  EXPECT_EQ(u.tasks_reopened, 1);
  EXPECT_EQ(u.screens, (Tally{{"Screen:Home", 1}, {"home", 2}, {"loops", 1}}));
  EXPECT_EQ(u.voice_conversations, 2);
  EXPECT_EQ(u.voice_minutes, 2);  // 150 s whole minutes; the open one adds none
  EXPECT_EQ(u.voice_questions, 2);
  EXPECT_EQ(u.meetings, 2);
  EXPECT_EQ(u.meeting_minutes, 30);
  EXPECT_EQ(u.meetings_with_transcript, 1);
  EXPECT_EQ(u.helper_cards, 1);
  EXPECT_EQ(u.loops_from_calls, 1);
  EXPECT_EQ(u.jobs_failed_now, 2);
  EXPECT_EQ(u.jobs_given_up, 1);
  EXPECT_EQ(u.open_tasks_now, 2);
  EXPECT_EQ(u.tasks_dismissed, 2);
  EXPECT_EQ(u.dismissed_by_reason, (Tally{{"not_mine", 1}, {"not_reviewed_yet", 1}}));
  EXPECT_EQ(u.captures, 1);
  EXPECT_EQ(u.observing_now, "");
  EXPECT_EQ(u.perm_microphone, "");

  auto w = storage::usage_counts_between(s, kT0, kT0 + kDay);
  EXPECT_EQ(w.sessions, 3);
  EXPECT_EQ(w.voice_conversations, 2);
  EXPECT_EQ(w.questions_asked, 2);
  EXPECT_EQ(w.tasks_recorded, 1);
  EXPECT_EQ(w.tasks_reopened, 1);
  EXPECT_EQ(w.proposals_declined, 1);
  EXPECT_EQ(w.meetings, 2);
  EXPECT_EQ(w.meetings_with_transcript, 1);
  EXPECT_EQ(w.captures, 1);
}

TEST_F(UsageFigures, AFailingStatementLeavesOnlyItsOwnFiguresEmpty) {
  loop("a", kT0);
  finished("b", kT0 - kHour, kT0);
  mark("snoozed", kT0);
  mark("screen:home", kT0);
  voice_turn(kT0, 500, 900);
  exec("ALTER TABLE usage_marks RENAME TO usage_marks_gone");
  exec("ALTER TABLE voice_turns RENAME TO voice_turns_gone");
  auto u = day();
  EXPECT_EQ(u.tasks_snoozed, 0);
  EXPECT_TRUE(u.screens.empty());
  EXPECT_EQ(u.voice_replies, 0);
  EXPECT_EQ(u.tasks_created, 1);
  EXPECT_EQ(u.tasks_closed_by_nimbo, 1);
  EXPECT_EQ(u.median_hours_to_close, 1.0);
}

TEST(UsageMarks, AFailedMarkIsLoggedAndTheCallerGoesOn) {
  TempDir dir;
  auto s = storage::Storage::open_at(dir / "vellory.db", test_key());
  vclock::ManualClock clock{-5'000};
  vclock::install(&clock);
  // A clock before the epoch counts as 0.
  storage::mark_usage(s, "snoozed");
  RawDb raw(dir / "vellory.db");
  EXPECT_EQ(raw.one("SELECT kind || '|' || at FROM usage_marks"), "snoozed|0");
  raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON usage_marks BEGIN SELECT RAISE(ABORT, 'refused'); END");
  vlog::Capture log;
  storage::mark_usage(s, "forget");
  vclock::install(nullptr);
  EXPECT_NE(log.text().find("[usage] mark forget not saved: refused"), std::string::npos) << log.text();
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM usage_marks"), "1");
}

}  // namespace
